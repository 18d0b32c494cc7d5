#!/bin/sh
# Under systemd (JOURNAL_STREAM names the stream that standard error is) each
# log line carries journald's priority prefix: "<3>" for failures, "<6>" for
# the rest, the text after it unchanged. A JOURNAL_STREAM inherited by a
# process whose standard error goes elsewhere changes nothing. The start
# fails on a taken port, which gives both kinds of line. A normal stop, with
# both channels running and a client connected, gives no error line at all:
# "journalctl -p err" stays quiet over a restart.
set -eu
: "${VORN_BIN:?}" "${VORN_SRC:?}"
. "$VORN_SRC/tests/shell/cleanup.sh"
holder=
service=
cleanup_processes --no-wait holder service
printf 'REGEDIT4\n\n' > "$work/registry.reg"

/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 13217))
open(sys.argv[1], "w").close()
time.sleep(60)
' "$work/bound" &
holder=$!
i=0
until [ -f "$work/bound" ]; do i=$((i + 1)); [ $i -le 100 ] || exit 1; sleep 0.1; done

fail() { echo "FAIL: $*"; cat "$work/$1"; exit 1; }

: > "$work/journal"
stream=$(stat -c '%d:%i' "$work/journal")
JOURNAL_STREAM=$stream timeout 30 "$VORN_BIN/vornsvc" --registry "$work/registry.reg" \
  2>> "$work/journal" || true
JOURNAL_STREAM=$stream timeout 30 "$VORN_BIN/vornsvc" --registry "$work/registry.reg" \
  2> "$work/plain" || true

for line in \
  "<6>VORN: Quillon Service V 2.35.2" \
  "<6>Service is listening for 1 Material Number(s): " \
  "<6>VORN: __TRL_Tool__" \
  "<3>VORN: Error: bind of control channel failed with 10048" \
  "<3>VORN: Error: Cannot bind control channel to port 13217" \
  "<3>VORN: Unable to start Control or Data channel"; do
  grep -qxF -- "$line" "$work/journal" || fail journal "missing: $line"
done
# Every non-empty line has exactly one prefix.
if grep -vE '^(<[36]>[^<]|<[36]>$|$)' "$work/journal" | grep -q .; then
  fail journal "a line without its prefix"
fi
grep -qxF "VORN: Unable to start Control or Data channel" "$work/plain" || fail plain "plain line"
if grep -q '^<[0-9]>' "$work/plain"; then fail plain "prefix on a stream that is not the journal"; fi

kill "$holder"; wait "$holder" 2>/dev/null || true; holder=
: > "$work/stop"
stream=$(stat -c '%d:%i' "$work/stop")
JOURNAL_STREAM=$stream "$VORN_BIN/vornsvc" --registry "$work/registry.reg" 2>> "$work/stop" &
service=$!
i=0
until grep -q '^<6>VORN: Server is listening for DeviceGroup: ' "$work/stop"; do
  i=$((i + 1)); [ $i -le 200 ] || fail stop "the service did not start"; sleep 0.05
done
# A client that stays connected until the stop closes its connection.
/usr/bin/python3 - "$work" <<'PY' &
import socket, sys
magic = b"16EC5C81EFCF44E1B6113D344AC9209F M&K TRLN "
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(magic + b"START DATA CHANNEL", ("127.0.0.1", 13217))
assert s.recv(2048) == magic + b"LISTENING ON PORT 13217\0"
c = socket.create_connection(("127.0.0.1", 13217), timeout=3)
open(sys.argv[1] + "/connected", "w").close()
c.settimeout(30)
try:
    while c.recv(256):
        pass
except OSError:
    pass
PY
client=$!
i=0
until [ -f "$work/connected" ]; do
  i=$((i + 1)); [ $i -le 50 ] || fail stop "data channel and a client"; sleep 0.1
done
sleep 0.2
kill -TERM "$service"
status=0
wait "$service" || status=$?
service=
wait "$client" || true
[ "$status" -eq 0 ] || fail stop "exit status $status after SIGTERM"
grep -qxF "<6>VORN: Terminating control channel thread" "$work/stop" || fail stop "no teardown"
grep -qF "<6>VORN: Info: accept() ended by the stop with " "$work/stop" || fail stop "accept line"
grep -qF " recvfrom(s,...) ended by the stop with " "$work/stop" || fail stop "recvfrom line"
if grep -q '^<3>' "$work/stop"; then fail stop "an error line for a normal stop"; fi
echo "PASS"
