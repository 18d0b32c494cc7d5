#!/bin/sh
# Uploads to the service in Wine's service manager with blocks sent ahead of
# their answers: vornctl.exe with the window that adapts, with a fixed one
# and one block at a time, and the native vornctl with the adapting window.
# Each upload's file in the service's transfer directory has the package's
# checksum, and the data package is reported delivered (exit 0). Needs the
# native build (build/linux) next to the Windows one.
set -eu
if [ -z "${WINEPREFIX:-}" ]; then
  exec "$VORN_SRC/scripts/run-under-wine.sh" "$0" "$@"
fi
native="${VORN_NATIVE_BIN:-$VORN_SRC/build/linux}"
[ -x "$native/tools/vornctl/vornctl" ] ||
  { echo "FAIL: $native/tools/vornctl/vornctl missing: build the linux preset first" >&2; exit 1; }
. "$VORN_SRC/tests/shell/wine_service.sh"
wine_service_init windowed_upload.log

fail() {
  echo "FAIL: $*" >&2
  cat "$work/out" >&2 2>/dev/null || true
  echo "--- service log:" >&2
  grep 'debugstr' "$log" | tail -n 20 >&2 || true
  exit 1
}

pkg="$work/pkg"
mkdir -p "$pkg"
head -c 6000000 /dev/urandom >"$pkg/cal.dat"
"$native/tools/vornpkg/vornpkg" create --name Cal --file cal.dat --type data "$pkg/cal.dat.mki" \
  >/dev/null || fail "vornpkg create"
want=$(sha256sum <"$pkg/cal.dat")

wine_quiet reg add 'HKLM\SOFTWARE\Marrow&Keplin\Trellane' /v SoftwareInstallationPath /t REG_SZ \
  /d 'C:\transfer' /f >/dev/null || fail "reg add SoftwareInstallationPath"
wine_service_start
stored="$WINEPREFIX/drive_c/transfer/cal.dat"

ctl=$(printf 'Z:%s/tools/vornctl/vornctl.exe' "$VORN_BIN" | tr / '\\')
# upload NAME [OPTION...]: the package sent by vornctl.exe; the stored file
# has its checksum.
upload() {
  name=$1
  shift
  rm -f "$stored"
  status=0
  (cd "$pkg" && wine64 "$ctl" install 127.0.0.1 --device __TRL_Tool__ "$@" cal.dat.mki cal.dat \
    </dev/null 2>>"$log" >"$work/out.raw") || status=$?
  tr -d '\r' <"$work/out.raw" >"$work/out"
  [ "$status" -eq 0 ] || fail "$name: exit $status"
  [ "$(tail -n 1 "$work/out")" = delivered ] || fail "$name: not delivered"
  [ -f "$stored" ] || fail "$name: no file in the transfer directory"
  [ "$(sha256sum <"$stored")" = "$want" ] || fail "$name: the stored file's checksum differs"
}

upload "vornctl.exe, adapting window"
upload "vornctl.exe --window 32" --window 32
upload "vornctl.exe --window 1" --window 1
rm -f "$stored"
status=0
(cd "$pkg" && "$native/tools/vornctl/vornctl" install 127.0.0.1 --device __TRL_Tool__ cal.dat.mki \
  cal.dat </dev/null >"$work/out" 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "native vornctl: exit $status"
[ -f "$stored" ] || fail "native vornctl: no file in the transfer directory"
[ "$(sha256sum <"$stored")" = "$want" ] || fail "native vornctl: the stored file's checksum differs"
echo "ok: windowed uploads to the service under Wine arrive with the package's checksum"
