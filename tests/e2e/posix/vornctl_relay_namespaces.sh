#!/bin/sh
# Relayed sessions between subnets: the tool reaches only A; A has a leg in
# B's subnet too, B one in C's. The tool installs a package on B through A
# (progress comes back, the file arrives byte-identical), identifies C through
# A and B, a chain that comes back to A is refused there, a tool that half-closes and reads late gets every answer through A,
# and a stop of A's service in the middle of a relayed upload ends
# the tool's session at once.
#
#   lan1 198.51.100.0/24     tool .10, A .1
#   lan2 203.0.113.0/25      A .1, B .2
#   lan3 203.0.113.128/25    B .129, C .130
set -eu
. "$VORN_SRC/tests/netlab/netlab.sh"
netlab_init

netlab_net lan1
netlab_net lan2
netlab_net lan3
netlab_host tool lan1 198.51.100.10/24
netlab_host A lan1 198.51.100.1/24 lan2 203.0.113.1/25
netlab_host B lan2 203.0.113.2/25 lan3 203.0.113.129/25
netlab_host C lan3 203.0.113.130/25
for h in A B C; do netlab_service $h DEFAULT; done

ctl="$VORN_BIN/tools/vornctl/vornctl"
pkg="$VORN_BIN/tools/vornpkg/vornpkg"
out="$NETLAB_WORK/out"

if netlab_exec tool "$ctl" identify 203.0.113.2 >/dev/null 2>&1; then
  netlab_fail "the tool reaches B past A"
fi

B_ID=$(netlab_vorn_id B)
C_ID=$(netlab_vorn_id C)

# Each relaying server learns its neighbours with a scan.
netlab_scan A "$B_ID"
netlab_scan B "$C_ID"

# Install on B through A.
mkdir -p "$NETLAB_WORK/pkg"
printf '#!/bin/sh\necho relayed > ran.txt\nexit 0\n' >"$NETLAB_WORK/pkg/setup.sh"
head -c 3000000 /dev/urandom >>"$NETLAB_WORK/pkg/setup.sh"
"$pkg" create --name Setup --file setup.sh --type exe "$NETLAB_WORK/pkg/setup.sh.mki" >/dev/null
status=0
netlab_exec tool "$ctl" install --via 198.51.100.1 --to "$B_ID" --device __TRL_Tool__ \
  "$NETLAB_WORK/pkg/setup.sh.mki" "$NETLAB_WORK/pkg/setup.sh" >"$out" 2>&1 || status=$?
[ "$status" -eq 0 ] || netlab_fail "relayed install exited with $status: $(tail -n 5 "$out")"
[ "$(tail -n 1 "$out")" = "installed" ] || netlab_fail "last line: $(tail -n 1 "$out")"
grep -q 'SUCC' "$out" || netlab_fail "no progress came back: $(cat "$out")"
cmp -s "$NETLAB_WORK/B.transfer/setup.sh" "$NETLAB_WORK/pkg/setup.sh" ||
  netlab_fail "the program did not arrive byte-identical on B"
[ "$(cat "$NETLAB_WORK/B.transfer/ran.txt" 2>/dev/null)" = relayed ] ||
  netlab_fail "the program did not run on B"
[ ! -e "$NETLAB_WORK/A.transfer/setup.sh" ] || netlab_fail "the package landed on A"

# Three hops: tool -> A -> B -> C.
netlab_exec tool "$ctl" identify --via 198.51.100.1 --to "$B_ID" --to "$C_ID" --json >"$out" 2>&1 ||
  netlab_fail "identify through A and B: $(cat "$out")"
/usr/bin/python3 -c 'import json,sys; assert json.load(open(sys.argv[1]))["vornId"] == sys.argv[2]' \
  "$out" "$C_ID" || netlab_fail "the chain did not end at C: $(cat "$out")"

# One server twice in a chain: B relays back to A, and A, asked to go on
# from there, refuses (2250) instead of relaying the session once more.
A_ID=$(netlab_vorn_id A)
netlab_scan B "$A_ID"
status=0
netlab_exec tool "$ctl" identify --via 198.51.100.1 --to "$B_ID" --to "$A_ID" --to "$B_ID" \
  >"$out" 2>&1 || status=$?
[ "$status" -eq 3 ] && grep -q '2250' "$out" || netlab_fail "chain back through A: $status $(cat "$out")"
grep -q 'refused: this server relays the session already' "$NETLAB_WORK/A.log" ||
  netlab_fail "A did not log why it refused"

# A slow tool relayed through A: it sends its queries, half-closes, and reads
# only after B has answered them all and closed. Every answer must reach it,
# in every round (A once dropped what it held when B's side hung up first).
netlab_exec tool /usr/bin/python3 - "$B_ID" >"$out" 2>&1 <<'PY' || netlab_fail "half-closed relay: $(cat "$out")"
import socket
import sys
import time

ROUNDS, QUERIES = 3, 20000
short = []
for round in range(ROUNDS):
    s = socket.create_connection(('198.51.100.1', 13217), timeout=20)
    s.sendall(b'DIAG:VORN:CONN? \'tool\',"%s"\n' % sys.argv[1].encode())
    answers = s.makefile('rb')
    if answers.readline() != b'0\n':
        sys.exit('the relay was refused')
    s.sendall(b'*IDN?\n' * QUERIES)
    s.shutdown(socket.SHUT_WR)
    time.sleep(0.5)
    try:
        got = sum(1 for _ in answers)
    except socket.timeout:
        got = -1
    s.close()
    if got != QUERIES:
        short.append('round %d: %d of %d answers' % (round + 1, got, QUERIES))
if short:
    sys.exit('; '.join(short))
PY

# An unknown id is refused by A with 2.
status=0
netlab_exec tool "$ctl" devices --via 198.51.100.1 --to '{00000000-0000-0000-0000-000000000000}' \
  >"$out" 2>&1 || status=$?
[ "$status" -eq 3 ] && grep -q ': 2 (not found' "$out" || netlab_fail "unknown id: $status $(cat "$out")"

# A stop of A's service while it relays an upload ends the tool's session at once.
head -c 400000000 /dev/zero >"$NETLAB_WORK/pkg/big.bin"
"$pkg" create --name Big --file big.bin --type exe "$NETLAB_WORK/pkg/big.bin.mki" >/dev/null
netlab_exec tool "$ctl" install --via 198.51.100.1 --to "$B_ID" --device __TRL_Tool__ \
  "$NETLAB_WORK/pkg/big.bin.mki" "$NETLAB_WORK/pkg/big.bin" >"$NETLAB_WORK/big.out" 2>&1 &
tool_pid=$!
i=0
until grep -q 'DIAG:UPD:TRAN:OPEN DATA' "$NETLAB_WORK/B.log"; do
  i=$((i + 1)); [ $i -le 200 ] || netlab_fail "the big upload did not start"; sleep 0.05
done
began=$(date +%s%N)
netlab_stop A
status=0
wait "$tool_pid" || status=$?
ms=$((($(date +%s%N) - began) / 1000000))
[ "$status" -ne 0 ] || netlab_fail "the tool reported success after the relay stopped"
[ "$ms" -lt 3000 ] || netlab_fail "stopping A and ending the tool took $ms ms"
echo "ok: relayed install on B, chain to C, no chain back to A, late reader after half-close, stop of A ended the relay in $ms ms"
