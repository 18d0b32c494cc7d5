#!/bin/sh
# What vornctl install reports is what happened, row by row: the exit code,
# the final state word (--json) and, for a failure, the hint that says what
# to do. Programs that exit 0 or 3, a script whose interpreter is missing, a
# data package, an unsigned package where signatures are required, a closed
# port; and IgnoreProgramExitCode=1 restores the old success for exit 3.
set -eu
: "${VORN_BIN:?build directory}" "${VORN_SRC:?source directory}"
vornpkg="$VORN_BIN/tools/vornpkg/vornpkg"
vornctl="$VORN_BIN/tools/vornctl/vornctl"
command -v openssl >/dev/null || { echo "skip: no openssl"; exit 77; }
. "$VORN_SRC/tests/shell/cleanup.sh"
service_pid=
cleanup_processes service_pid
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

# Signatures required, and exit codes ignored as the old service did.
start "\"TrustedPackageKeys\"=\"$work/lab.pub\"
\"IgnoreProgramExitCode\"=dword:00000001"
row unsigned 127.0.0.1 exit0.sh 6 ERR "vornpkg sign"
row ignored-exit-3 127.0.0.1 exit3.sh 0 SUCC -
echo "install outcomes: PASS"
