#!/bin/sh
# The exit code of a package's program decides the installation's outcome
# with the Windows service under Wine, as vornctl.exe reports it: 0
# installed, 3010 installed with a reboot required (exit status 7), any other
# code failed with the server's text naming it in unsigned decimal (exit
# status 6), each failure with its hint. A file that is no program, a data
# package (delivered, never run) and a closed port are rows of the same
# table. IgnoreProgramExitCode=1, added while the service runs, makes the
# failing program a success again.
set -eu
if [ -z "${WINEPREFIX:-}" ]; then
  exec "$VORN_SRC/scripts/run-under-wine.sh" "$0" "$@"
fi
. "$VORN_SRC/tests/shell/wine_service.sh"
wine_service_init

fail() {
  echo "FAIL: $*" >&2
  echo "--- service log:" >&2
  grep 'debugstr' "$log" >&2 || true
  exit 1
}

pkg="$work/pkg"
mkdir -p "$pkg"
cp "$VORN_BIN/tests/vorn-exit-with.exe" "$pkg/"
for code in 0 3 3010 3221225477; do
  (cd "$pkg" && wine_quiet "$VORN_BIN/tools/vornpkg/vornpkg.exe" create --name "Exit $code" \
    --file vorn-exit-with.exe --type exe --command-line "$code" "exit$code.mki" >/dev/null) ||
    fail "vornpkg.exe create (exit $code)"
done

server='HKLM\SOFTWARE\Marrow&Keplin\Trellane\ServiceConfiguration\InstallServer'
wine_quiet reg add 'HKLM\SOFTWARE\Marrow&Keplin\Trellane' /v SoftwareInstallationPath \
  /t REG_SZ /d 'C:\transfer' /f >/dev/null || fail "reg add SoftwareInstallationPath"
wine_service_start

# run NAME STATUS OUTCOME [HINT] -- VORNCTL-ARGS: vornctl.exe install; its
# exit status, its outcome line and (for a failure) a part of its hint line.
run() {
  name=$1 want=$2 outcome=$3 hint=${4:-}
  shift 4
  out="$work/$name.out"
  status=0
  (cd "$pkg" && wine_quiet "$VORN_BIN/tools/vornctl/vornctl.exe" install "$@" >"$out.raw" 2>&1) ||
    status=$?
  tr -d '\r' <"$out.raw" >"$out"
  [ "$status" -eq "$want" ] || fail "$name: vornctl.exe exited with $status: $(tail -n 3 "$out")"
  [ "$(grep -v '^hint: ' "$out" | tail -n 1)" = "$outcome" ] ||
    fail "$name: outcome line: $(cat "$out")"
  if [ -n "$hint" ]; then
    grep -q "^hint: .*$hint" "$out" || fail "$name: no hint with '$hint': $(cat "$out")"
  fi
  echo "ok: $name: $outcome"
}
# install CODE STATUS OUTCOME [HINT]
install() {
  run "exit$1" "$2" "$3" "${4:-}" 127.0.0.1 --device __TRL_Tool__ --timeout 60 "exit$1.mki" \
    vorn-exit-with.exe
}

install 0 0 "installed"
install 3 6 "failed: Program exited with code 3" "exit code"
install 3010 7 "installed, reboot required"
install 3221225477 6 "failed: Program exited with code 3221225477" "exit code"
# A file that is no program for this system.
printf 'just text\r\n' >"$pkg/notes.exe"
(cd "$pkg" && wine_quiet "$VORN_BIN/tools/vornpkg/vornpkg.exe" create --name Notes \
  --file notes.exe --type exe notes.exe.mki >/dev/null) || fail "vornpkg.exe create (notes)"
run not-a-program 6 "failed: Process creation error no. 193" "not a program for this system" \
  127.0.0.1 --device __TRL_Tool__ --timeout 60 notes.exe.mki notes.exe
# A data package is delivered and never run.
printf 'calibration\r\n' >"$pkg/cal.dat"
(cd "$pkg" && wine_quiet "$VORN_BIN/tools/vornpkg/vornpkg.exe" create --name Cal \
  --file cal.dat --type data cal.dat.mki >/dev/null) || fail "vornpkg.exe create (data)"
run data 0 "delivered" "" 127.0.0.1 --device __TRL_Tool__ --timeout 60 cal.dat.mki cal.dat
cmp -s "$pkg/cal.dat" "$WINEPREFIX/drive_c/transfer/cal.dat" || fail "data: not delivered whole"
# Nothing listens on port 1.
status=0
# The message goes to standard error, which wine_quiet keeps for the log.
(cd "$pkg" && wine64 "$VORN_BIN/tools/vornctl/vornctl.exe" install 127.0.0.1:1 \
  --device __TRL_Tool__ exit0.mki vorn-exit-with.exe >"$work/closed.raw" 2>&1 </dev/null) ||
  status=$?
[ "$status" -eq 3 ] && tr -d '\r' <"$work/closed.raw" |
  grep -qxF 'vornctl: no installation server listens on 127.0.0.1:1: is the service running and the port open?' ||
  fail "closed port: $status $(cat "$work/closed.raw")"
echo "ok: closed port"
wine_quiet reg add "$server" /v IgnoreProgramExitCode /t REG_DWORD /d 1 /f >/dev/null ||
  fail "reg add IgnoreProgramExitCode"
install 3 0 "installed"

wine_quiet net stop MkVornService >/dev/null || fail "net stop"
echo "ok: a program's exit code decides its installation unless IgnoreProgramExitCode is 1"
