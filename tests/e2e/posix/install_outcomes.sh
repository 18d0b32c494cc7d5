#!/bin/sh
# What vornctl install reports is what happened, row by row: the exit code,
# the final state word (--json) and, for a failure, the hint that says what
# to do. Programs that exit 0 or 3, a script whose interpreter is missing, a
# data package, an unsigned package where signatures are required, a closed
# port, a device the server does not have, a service that stops during the
# installation; with --json one object whose exitCode is the exit status on
# every way out; and IgnoreProgramExitCode=1 restores the old success for
# exit 3.
set -eu
: "${VORN_BIN:?build directory}" "${VORN_SRC:?source directory}"
vornpkg="$VORN_BIN/tools/vornpkg/vornpkg"
vornctl="$VORN_BIN/tools/vornctl/vornctl"
command -v openssl >/dev/null || { echo "skip: no openssl"; exit 77; }
. "$VORN_SRC/tests/shell/cleanup.sh"
service_pid=
client_pid=
cleanup_processes service_pid client_pid
fail() { echo "FAIL: $*" >&2; echo "--- service log" >&2; tail -n 30 "$work/service.log" >&2; exit 1; }
. "$VORN_SRC/tests/shell/service.sh"

transfer="$work/transfer"
mkdir -p "$work/pkg" "$transfer"
# start [SETTINGS]: the service with SETTINGS (registry lines) under InstallServer.
start() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  cp "$VORN_SRC/config/default-registry.reg" "$work/registry.reg"
  cat >>"$work/registry.reg" <<REG

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane]
"SoftwareInstallationPath"="$transfer"
"RebootCommand"="true"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane\\ServiceConfiguration\\InstallServer]
${1:-}
REG
  service_start "$work/registry.reg" "$work/service.log"
}

# program NAME BODY: a script package whose script runs BODY.
program() {
  printf '#!/bin/sh\n%s\n' "$2" >"$work/pkg/$1"
  chmod +x "$work/pkg/$1"
  "$vornpkg" create --name "$1" --file "$1" "$work/pkg/$1.mki" >/dev/null
}
program exit0.sh 'exit 0'
program exit3.sh 'exit 3'
printf '#!/nonexistent/interpreter\n' >"$work/pkg/nointerpreter.sh"
"$vornpkg" create --name nointerpreter --file nointerpreter.sh "$work/pkg/nointerpreter.sh.mki" \
  >/dev/null
printf 'calibration table\n' >"$work/pkg/cal.dat"
"$vornpkg" create --name Cal --file cal.dat --type data "$work/pkg/cal.dat.mki" >/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out "$work/lab.pem"
openssl ec -in "$work/lab.pem" -pubout -out "$work/lab.pub" 2>/dev/null
cat "$work/pkg/exit3.sh.mki" "$work/pkg/exit3.sh" |
  openssl dgst -sha256 -sign "$work/lab.pem" -out "$work/pkg/exit3.sh.sig"

# row NAME TARGET PACKAGE EXIT STATE HINT: one install, checked. STATE is
# the --json state word ("-" for none), HINT a part of the hint ("-" for
# none), both read from the JSON; the same install without --json must
# print the hint too.
row() {
  name=$1 target=$2 package=$3 want_exit=$4 want_state=$5 want_hint=$6
  status=0
  "$vornctl" install "$target" --device 1234.5678.02 --json "$work/pkg/$package.mki" \
    "$work/pkg/$package" >"$work/$name.json" 2>"$work/$name.err" || status=$?
  [ "$status" -eq "$want_exit" ] ||
    fail "$name: exit $status, not $want_exit: $(cat "$work/$name.json" "$work/$name.err")"
  /usr/bin/python3 - "$work/$name.json" "$want_state" "$want_hint" <<'PY' ||
import json, sys
out = json.load(open(sys.argv[1]))
state = out["state"] if out["state"] is not None else "-"
assert state == sys.argv[2], ("state", state, out)
if sys.argv[3] == "-":
    assert out["hint"] == "", ("hint", out)
else:
    assert sys.argv[3] in out["hint"], ("hint", out)
PY
    fail "$name: $(cat "$work/$name.json")"
  if [ "$want_hint" != - ]; then
    "$vornctl" install "$target" --device 1234.5678.02 "$work/pkg/$package.mki" \
      "$work/pkg/$package" >"$work/$name.out" 2>&1 || true
    grep -q "^hint: .*$want_hint" "$work/$name.out" || fail "$name: no hint line: $(cat "$work/$name.out")"
  fi
  echo "ok: $name"
}

start
row exit-0 127.0.0.1 exit0.sh 0 SUCC -
row exit-3 127.0.0.1 exit3.sh 6 ERR "exit code"
grep -q '"text": "Program exited with code 3"' "$work/exit-3.json" || fail "exit-3: $(cat "$work/exit-3.json")"
row missing-interpreter 127.0.0.1 nointerpreter.sh 6 ERR "interpreter was not found"
row data 127.0.0.1 cal.dat 0 - -
grep -q '"result": "delivered"' "$work/data.json" || fail "data: $(cat "$work/data.json")"
cmp -s "$work/pkg/cal.dat" "$transfer/cal.dat" || fail "data: the file did not arrive whole"

# A closed port: the same exit code as every subcommand gives, and words.
status=0
"$vornctl" install 127.0.0.1:1 --device 1234.5678.02 "$work/pkg/exit0.sh.mki" "$work/pkg/exit0.sh" \
  >"$work/closed.out" 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "closed port: exit $status"
grep -qxF 'vornctl: no installation server listens on 127.0.0.1:1: is the service running and the port open?' \
  "$work/closed.out" || fail "closed port: $(cat "$work/closed.out")"
status=0
"$vornctl" identify 127.0.0.1:1 >/dev/null 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "closed port: identify exits $status, install 3"
echo "ok: closed port"

# json_row NAME EXIT RESULT ARGS...: vornctl ARGS ends with EXIT and prints
# one JSON object whose result is RESULT and whose exitCode is the status.
json_row() {
  name=$1 want_exit=$2 want_result=$3
  shift 3
  status=0
  "$vornctl" "$@" >"$work/$name.json" 2>"$work/$name.err" || status=$?
  [ "$status" -eq "$want_exit" ] ||
    fail "$name: exit $status, not $want_exit: $(cat "$work/$name.json" "$work/$name.err")"
  /usr/bin/python3 - "$work/$name.json" "$status" "$want_result" <<'PY' ||
import json, sys
out = json.load(open(sys.argv[1]))
assert isinstance(out, dict), out
assert out["exitCode"] == int(sys.argv[2]) and out["result"] == sys.argv[3], out
assert out["text"] and set(out) >= {"text", "hint", "socketError"}, out
# None of these rows is a success: an installation's outcome (it has a
# state, null or not) says so in the table's booleans too.
if "state" in out:
    assert out["succeeded"] is False and out["rebootRequired"] is False, out
PY
    fail "$name: $(cat "$work/$name.json")"
  echo "ok: --json $name"
}
json_row wrong-argument 2 "usage error" install 127.0.0.1 --device 1234.5678.02 --json --no-such-flag \
  "$work/pkg/exit0.sh.mki"
json_row closed-port 3 unreachable install 127.0.0.1:1 --device 1234.5678.02 --json \
  "$work/pkg/exit0.sh.mki" "$work/pkg/exit0.sh"
grep -q '"socketError": 10061' "$work/closed-port.json" || fail "closed port: $(cat "$work/closed-port.json")"
json_row unreadable-file 9 "file error" install 127.0.0.1 --device 1234.5678.02 --json \
  "$work/pkg/missing.mki"
json_row identify-closed-port 3 unreachable identify 127.0.0.1:1 --json

# A device the server does not have: the hint names those it has.
json_row wrong-device 5 failed install 127.0.0.1 --device 9999.0000.01 --json \
  "$work/pkg/exit0.sh.mki" "$work/pkg/exit0.sh"
grep -q '"hint": "the server has no device 9999.0000.01; its devices are: .*1234.5678.02' \
  "$work/wrong-device.json" || fail "wrong device: $(cat "$work/wrong-device.json")"

# The service stops while the program runs: the outcome is unknown, said at
# once and in so many words, and the exit status is the JSON's.
program slow.sh "touch '$work/slow.started'; sleep 5"
# lost_contact OUTPUT [--json]: one install, the service stopped under it.
lost_contact() {
  rm -f "$work/slow.started"
  "$vornctl" install 127.0.0.1 --device 1234.5678.02 ${2:-} "$work/pkg/slow.sh.mki" \
    "$work/pkg/slow.sh" >"$work/$1" 2>"$work/lost.err" &
  client_pid=$!
  i=0
  until [ -e "$work/slow.started" ]; do
    i=$((i + 1))
    [ $i -le 200 ] || fail "lost contact: the program did not start"
    sleep 0.05
  done
  kill "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  service_pid=
  status=0
  wait "$client_pid" || status=$?
  client_pid=
  [ "$status" -eq 8 ] || fail "lost contact: exit $status: $(cat "$work/$1" "$work/lost.err")"
  [ ! -s "$work/lost.err" ] || fail "lost contact: standard error: $(cat "$work/lost.err")"
  start
}
lost_contact lost.json --json
/usr/bin/python3 - "$work/lost.json" <<'PY' || fail "lost contact: $(cat "$work/lost.json")"
import json, sys
out = json.load(open(sys.argv[1]))
assert out["result"] == "lost contact" and out["exitCode"] == 8, out
assert out["succeeded"] is False and out["rebootRequired"] is False, out
assert "the outcome is unknown" in out["text"] and "check the instrument computer" in out["text"], out
assert "did not answer" not in out["text"] and out["hint"], out
PY
lost_contact lost.out
grep -q '^lost contact with 127\.0\.0\.1:13217; the outcome is unknown' "$work/lost.out" &&
  grep -q '^hint: ' "$work/lost.out" || fail "lost contact: $(cat "$work/lost.out")"
echo "ok: lost contact"

# Signatures required, and exit codes ignored as the old service did.
start "\"TrustedPackageKeys\"=\"$work/lab.pub\"
\"IgnoreProgramExitCode\"=dword:00000001"
row unsigned 127.0.0.1 exit0.sh 6 ERR "vornpkg sign"
row ignored-exit-3 127.0.0.1 exit3.sh 0 SUCC -
echo "install outcomes: PASS"
