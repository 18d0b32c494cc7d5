#!/bin/sh
# The exit status of a package's program decides the installation's outcome,
# as vornctl reports it: 0 installed, any other status or a signal failed with
# the server's text naming it (exit status 6). A posix exit status is 0 to 255,
# so 3010 arrives as 194 and fails too. IgnoreProgramExitCode=1, added while
# the service runs, makes the failing program a success again; the program's
# file is deleted after it ended whatever the outcome.
set -eu
: "${VORN_BIN:?build directory}" "${VORN_SRC:?source directory}"
vornpkg="$VORN_BIN/tools/vornpkg/vornpkg"
vornctl="$VORN_BIN/tools/vornctl/vornctl"
. "$VORN_SRC/tests/shell/cleanup.sh"
service_pid=
cleanup_processes service_pid
fail() { echo "FAIL: $*" >&2; echo "--- service log" >&2; tail -n 40 "$work/service.log" >&2; exit 1; }

transfer="$work/transfer"
cp "$VORN_SRC/config/default-registry.reg" "$work/registry.reg"
cat >>"$work/registry.reg" <<REG

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane]
"SoftwareInstallationPath"="$transfer"
REG

. "$VORN_SRC/tests/shell/service.sh"
service_start "$work/registry.reg" "$work/service.log"

mkdir -p "$work/pkg"
# program NAME BODY: an executable package whose file goes after the run.
program() {
  printf '#!/bin/sh\n%s\n' "$2" >"$work/pkg/$1.sh"
  "$vornpkg" create --name "$1" --file "$1.sh" --type exe --delete-after \
    "$work/pkg/$1.sh.mki" >/dev/null
}
# install NAME STATUS LAST-LINE
install() {
  status=0
  "$vornctl" install 127.0.0.1 --device 1234.5678.02 "$work/pkg/$1.sh.mki" "$work/pkg/$1.sh" \
    >"$work/$1.out" 2>&1 || status=$?
  [ "$status" -eq "$2" ] || fail "$1: vornctl exited with $status: $(tail -n 3 "$work/$1.out")"
  outcome=$(grep -v "^hint: " "$work/$1.out" | tail -n 1)
  [ "$outcome" = "$3" ] || fail "$1: outcome line $outcome"
  [ ! -e "$transfer/$1.sh" ] || fail "$1: the program's file stayed"
}

program ok 'exit 0'
program three 'exit 3'
program reboot 'exit 3010'
program killed 'kill -9 $$'
install ok 0 "installed"
install three 6 "failed: Program exited with code 3"
install reboot 6 "failed: Program exited with code 194"
install killed 6 "failed: Program ended by signal 9"

cat >>"$work/registry.reg" <<'REG'

[HKEY_LOCAL_MACHINE\SOFTWARE\Marrow&Keplin\Trellane\ServiceConfiguration\InstallServer]
"IgnoreProgramExitCode"=dword:00000001
REG
install three 0 "installed"
"$VORN_BIN/vornsvc" --check --registry "$work/registry.reg" >"$work/check.out" ||
  fail "--check: $(cat "$work/check.out")"
grep -q '^Ignore program exit code: yes' "$work/check.out" || fail "--check: $(cat "$work/check.out")"
echo "ok: a program's exit status decides its installation unless IgnoreProgramExitCode is 1"
