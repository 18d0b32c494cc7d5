#!/bin/sh
# The administrator's view of a configuration: --version; --check over a good
# file lists what the service would serve; over a bad file it lists every
# problem with its line and exits 1; the service itself refuses to start over
# a bad or missing file. No file is ever changed or created.
set -eu
: "${VORN_BIN:?}" "${VORN_SRC:?}"
. "$VORN_SRC/tests/shell/cleanup.sh"
fail() { echo "FAIL: $*"; for f in "$work"/out "$work"/err; do [ -f "$f" ] && cat "$f"; done; exit 1; }
svc="$VORN_BIN/vornsvc"

"$svc" --version > "$work/out" || fail "--version exit status"
grep -qxF "vornsvc 2.35.2" "$work/out" || fail "--version text"

# A good file, with the DeviceGroup value missing: reported, not written.
grep -v '"DeviceGroup"' "$VORN_SRC/config/default-registry.reg" > "$work/good.reg"
cp "$work/good.reg" "$work/good.before"
status=0
"$svc" --check --registry "$work/good.reg" > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 0 ] || fail "--check of a good file: exit status $status"
grep -qF "material number 1234.5678.02, serial number 100042" "$work/out" || fail "device"
grep -qF "material number __TRL_Tool__, serial number 000001" "$work/out" || fail "pseudo device"
grep -qF "Device group: DEFAULT (" "$work/out" || fail "device group"
grep -qxF 'Transfer directory: /var/lib/vorn/transfer (default; "SoftwareInstallationPath" is not set under SOFTWARE\Marrow&Keplin\Trellane)' \
  "$work/out" || fail "transfer directory"
[ ! -s "$work/err" ] || fail "warnings over the good file"
cmp -s "$work/good.reg" "$work/good.before" || fail "--check changed the good file"

# The transfer directory and the device group as stored.
printf '%s\n' 'REGEDIT4' '' \
  '[HKEY_LOCAL_MACHINE\SOFTWARE\Marrow&Keplin\Trellane]' \
  '"SoftwareInstallationPath"="/srv/vorn/incoming"' '' \
  '[HKEY_LOCAL_MACHINE\SOFTWARE\Marrow&Keplin\Trellane\ServiceConfiguration\InstallServer]' \
  '"DeviceGroup"="Hall 7"' > "$work/set.reg"
VORN_REGISTRY="$work/set.reg" "$svc" --check > "$work/out" 2> "$work/err" || fail "--check of set.reg"
grep -qxF 'Transfer directory: /srv/vorn/incoming' "$work/out" || fail "transfer directory as stored"
grep -qxF 'Device group: Hall 7' "$work/out" || fail "device group as stored"
grep -qxF 'Devices: 0' "$work/out" || fail "no devices"

# What the service would make of a file written for Windows: the directory it
# really uses, and a warning for each device key that is not as meant.
printf '%s\n' 'REGEDIT4' '' \
  '[HKEY_LOCAL_MACHINE\SOFTWARE\Marrow&Keplin\Trellane]' \
  '"SoftwareInstallationPath"="C:\\Instruments"' '' \
  '[HKEY_LOCAL_MACHINE\SOFTWARE\Marrow&Keplin\Trellane\Left]' \
  '"MaterialNumber"="1234.5678.02"' '"SerialNumber"="100042"' '' \
  '[HKEY_LOCAL_MACHINE\SOFTWARE\Marrow&Keplin\Trellane\Right]' \
  '"MaterialNumber"="1234.5678.02"' '"SerialNumber"="100043"' '' \
  '[HKEY_LOCAL_MACHINE\SOFTWARE\Marrow&Keplin\Trellane\Typo]' \
  '"MaterialNumbr"="1234.5678.03"' > "$work/windows.reg"
status=0
"$svc" --check --registry "$work/windows.reg" > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 0 ] || fail "--check of windows.reg: exit status $status"
grep -qxF 'Transfer directory: /C:/Instruments ("SoftwareInstallationPath" is "C:\Instruments")' \
  "$work/out" || fail "transfer directory of a Windows path"
grep -qF 'Warning: "SoftwareInstallationPath" is "C:\Instruments", which is not a full path' \
  "$work/err" || fail "no warning about the Windows path"
grep -qxF 'Devices: 2' "$work/out" || fail "devices of windows.reg"
grep -qF 'serial number 100043 (key "Right")' "$work/out" || fail "second key's own serial"
grep -qF 'Warning: device keys "Left", "Right" have the same material number 1234.5678.02' \
  "$work/err" || fail "no warning about the shared material number"
grep -qF 'opens key "Left"' "$work/err" || fail "which key selection opens"
grep -qF 'Warning: device key "Typo" has a value "MaterialNumbr" that no device uses (did you mean "MaterialNumber"?)' \
  "$work/err" || fail "no warning about the misspelt value"
grep -qF 'Warning: device key "Typo" has no "MaterialNumber"' "$work/err" || fail "key without material number"

# A bad file: every problem with its line, exit 1, the file unchanged.
{
  cat "$VORN_SRC/config/default-registry.reg"
  printf '%s\n' '[HKEY_LOCAL_MACHINE\SOFTWARE\Marrow&Keplin\Trellane\Broken]' \
    '"MaterialNumber"="5555.0000.01' '"SerialNumber"=hex:zz'
} > "$work/bad.reg"
cp "$work/bad.reg" "$work/bad.before"
first=$(grep -n '"MaterialNumber"="5555' "$work/bad.reg" | cut -d: -f1)
second=$((first + 1))
status=0
"$svc" --check --registry "$work/bad.reg" > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 1 ] || fail "--check of a bad file: exit status $status"
grep -qF "bad.reg:$first: " "$work/err" || fail "problem on line $first not reported"
grep -qF "bad.reg:$second: " "$work/err" || fail "problem on line $second not reported"
cmp -s "$work/bad.reg" "$work/bad.before" || fail "--check changed the bad file"

# The service does not start over it, and says why.
status=0
timeout 20 "$svc" --registry "$work/bad.reg" > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 1 ] || fail "service over a bad file: exit status $status"
grep -qF "bad.reg:$first: " "$work/err" || fail "service did not report line $first"
cmp -s "$work/bad.reg" "$work/bad.before" || fail "the service changed the bad file"

# Nor over a missing file, which it does not create.
status=0
timeout 20 "$svc" --registry "$work/missing.reg" > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 1 ] || fail "service over a missing file: exit status $status"
grep -qF "missing.reg: cannot read the configuration store" "$work/err" || fail "missing file"
[ ! -e "$work/missing.reg" ] || fail "the missing file was created"
status=0
"$svc" --check --registry "$work/missing.reg" > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 1 ] || fail "--check of a missing file: exit status $status"
[ ! -e "$work/missing.reg" ] || fail "--check created the missing file"

# Unknown arguments: usage and exit 2.
status=0
"$svc" --frobnicate > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 2 ] || fail "unknown argument: exit status $status"
grep -qF "Usage: vornsvc" "$work/err" || fail "no usage after an unknown argument"
echo "PASS"
