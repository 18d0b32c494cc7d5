#!/bin/sh
# The exit code of a package's program decides the installation's outcome
# with the Windows service under Wine, as vornctl.exe reports it: 0
# installed, 3010 installed with a reboot required (exit status 7), any other
# code failed with the server's text naming it in unsigned decimal (exit
# status 6). IgnoreProgramExitCode=1, added while the service runs, makes the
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

# install CODE STATUS LAST-LINE
install() {
  out="$work/exit$1.out"
  status=0
  (cd "$pkg" && wine_quiet "$VORN_BIN/tools/vornctl/vornctl.exe" install 127.0.0.1 \
    --device __TRL_Tool__ --timeout 60 "exit$1.mki" vorn-exit-with.exe >"$out.raw") || status=$?
  tr -d '\r' <"$out.raw" >"$out"
  [ "$status" -eq "$2" ] || fail "exit $1: vornctl.exe exited with $status: $(tail -n 3 "$out")"
  [ "$(tail -n 1 "$out")" = "$3" ] || fail "exit $1: last line $(tail -n 1 "$out")"
  echo "ok: exit $1: $3"
}

install 0 0 "installed"
install 3 6 "failed: Program exited with code 3"
install 3010 7 "installed, reboot required"
install 3221225477 6 "failed: Program exited with code 3221225477"
wine_quiet reg add "$server" /v IgnoreProgramExitCode /t REG_DWORD /d 1 /f >/dev/null ||
  fail "reg add IgnoreProgramExitCode"
install 3 0 "installed"

wine_quiet net stop MkVornService >/dev/null || fail "net stop"
echo "ok: a program's exit code decides its installation unless IgnoreProgramExitCode is 1"
