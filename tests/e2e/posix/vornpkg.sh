#!/bin/sh
# vornpkg end to end: create then show --json gives back every field, the
# type words map to their values, without --type the type follows from the
# data file's name or executable bit (and any other name is refused),
# validate refuses damaged files with the reader's text, a container is
# listed and extracted byte-identical (the later of two entries with the same
# name wins), and verify tells a good signature, a changed file or wrong key,
# and a missing signature apart.
set -eu
pkg="$VORN_BIN/tools/vornpkg/vornpkg"
. "$VORN_SRC/tests/shell/cleanup.sh"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cd "$work"

# create -> show --json: every field.
"$pkg" create tool.exe.mki --name 'Tool "X"' --file 'sub\tool.exe' --command-line '/quiet A="b c"' \
  --type exe --exec-type 2 --flags 0x1 --delete-after --chunk-size 4096 --wait 30 >/dev/null
"$pkg" show --json tool.exe.mki >tool.json
size=$(wc -c <tool.exe.mki)
python3 - "$size" <<'PY' || fail "show --json did not give back the fields"
import json, re, sys
size = int(sys.argv[1])
d = json.load(open("tool.json"))
expected = {
    "FormatVersion": 1, "WriterRevision": 35, "Name": 'Tool "X"', "FileName": "sub\\tool.exe",
    "CommandLine": '/quiet A="b c"', "InstallWaitSeconds": 30, "PackageType": 0,
    "PackageTypeName": "exe", "ChunkSize": 4096, "ExecType": 2, "Flags": 0x101,
    "EntrySize": size, "RecordSize": size,
}
bad = {k: (d.get(k), v) for k, v in expected.items() if d.get(k) != v}
# Fields without a name are left out while they hold what every writer puts there.
bad.update({k: d[k] for k in set(d) - set(expected) - {"Identifiers"}})
ids = d.get("Identifiers", [])
if len(ids) != 1 or not re.fullmatch(r"\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}", ids[0]):
    bad["Identifiers"] = ids
if size != 120 + len('Tool "X"') + len("sub\\tool.exe") + len('/quiet A="b c"'):
    bad["size"] = size
if bad:
    print(bad, file=sys.stderr)
    sys.exit(1)
PY

# A description another tool wrote, with an unnamed text and a reserved word
# set: shown, under names that say what they are.
python3 - <<'PY'
import struct
def text(b):
    return struct.pack("<I", len(b)) + b
body = (struct.pack("<II", 1, 35) + b"MKPD" + text(b"N") + text(b"") + text(b"three") +
        text(b"") * 2 + text(b"f") + text(b"") * 2 + struct.pack("<I", 16) + b"\x01" * 16 +
        text(b"") * 3 + struct.pack("<8I", 10, 5, 65536, 0, 0, 0xFFFFFFFF, 7, 0) + b"MKPD")
size = len(body) + 8
open("foreign.mki", "wb").write(body + struct.pack("<II", size, size))
PY
"$pkg" show --json foreign.mki >foreign.json || fail "show --json of a foreign description"
python3 - <<'PY' || fail "show --json: unnamed texts and reserved words"
import json
d = json.load(open("foreign.json"))
assert d["UnnamedTexts"] == ["", "three", "", "", "", "", "", ""], d
assert d["Reserved"] == [0xFFFFFFFF, 7, 0], d
assert not [k for k in d if k.startswith("Text") or k.startswith("Reserved") and k != "Reserved"], d
PY
"$pkg" show foreign.mki >foreign.txt || fail "show of a foreign description"
grep -qE "^Unnamed text 3: +three$" foreign.txt || fail "show: the unnamed text: $(cat foreign.txt)"

for pair in exe=0 msi=1 data=2 post=4 none=5 7=7; do
  "$pkg" create t.mki --name T --file f --type "${pair%=*}" >/dev/null
  got=$("$pkg" show --json t.mki | python3 -c 'import json,sys; print(json.load(sys.stdin)["PackageType"])')
  [ "$got" = "${pair#*=}" ] || fail "--type ${pair%=*} gave PackageType $got"
done

# Without --type: the data file's name, or its executable bit here (the file
# FileName names from the working directory, or its last part next to OUT).
mkdir -p beside
printf '#!/bin/sh\n' >calibrate
printf '#!/bin/sh\n' >beside/tool
printf 'data' >notes
chmod +x calibrate beside/tool
# OUT | --file | --type | exit | PackageType | end of the output line (or of the error)
while IFS='|' read -r out file type want_status want_type want_text; do
  set -- --name T --file "$file"
  [ -z "$type" ] || set -- "$@" --type "$type"
  rm -f "$out"
  status=0
  "$pkg" create "$out" "$@" >out.txt 2>err || status=$?
  [ "$status" -eq "$want_status" ] || fail "create --file $file ${type:+--type $type}: exit $status: $(cat out.txt err)"
  if [ "$want_status" -ne 0 ]; then
    grep -qxF "vornpkg: $want_text" err || fail "create --file $file: $(cat err)"
    [ ! -e "$out" ] || fail "create --file $file wrote $out although it refused"
    continue
  fi
  got=$("$pkg" show --json "$out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["PackageType"])')
  [ "$got" = "$want_type" ] || fail "create --file $file ${type:+--type $type}: PackageType $got, expected $want_type"
  grep -qF "$want_text" out.txt || fail "create --file $file: $(cat out.txt)"
done <<'CASES'
a.mki|setup.msi||0|1|msi package (from the file name), data file setup.msi
a.mki|fix.MSP||0|1|msi package (from the file name)
a.mki|sub\Tool.EXE||0|0|exe package (from the file name)
a.mki|run.bat||0|0|exe package (from the file name)
a.mki|run.cmd||0|0|exe package (from the file name)
a.mki|setup.sh||0|0|exe package (from the file name)
a.mki|calibrate||0|0|exe package (from the file's executable bit)
beside/tool.mki|tools\tool||0|0|exe package (from the file's executable bit)
a.mki|notes||2||cannot tell the package type of 'notes' from its name; give --type (exe, msi, data, post, none)
a.mki|x.bin||2||cannot tell the package type of 'x.bin' from its name; give --type (exe, msi, data, post, none)
a.mki|.msi.d/setup||2||cannot tell the package type of '.msi.d/setup' from its name; give --type (exe, msi, data, post, none)
a.mki|x.bin|data|0|2|data package, data file x.bin
a.mki|setup.msi|exe|0|0|exe package, data file setup.msi
a.mki|calibrate|msi|0|1|msi package, data file calibrate
a.mki|setup.sh|none|0|5|none package, data file setup.sh
CASES

status=0
"$pkg" create x.mki --name T --file f --type msi --chunk-size 102401 2>err || status=$?
[ "$status" -eq 2 ] || fail "chunk size above the block limit accepted (exit $status)"

# validate: a good file, then damage at the places the reader checks.
"$pkg" validate tool.exe.mki >valid || fail "validate refused a good file: $(cat valid)"
damage() { # name offset-from-end byte
  cp tool.exe.mki "$1"
  printf "$3" | dd of="$1" bs=1 seek=$(($(wc -c <"$1") - $2)) conv=notrunc 2>/dev/null
}
damage trailer.mki 12 'X'
damage recordsize.mki 4 "$(printf '\\%03o' $((size + 1)))"
head -c 5 tool.exe.mki >short.mki
printf 'not a description at all' >text.mki
for c in "trailer.mki:Not a M&K Package Description or corrupted file" \
  "recordsize.mki:Invalid M&K Package Description or corrupted file" \
  "short.mki:Not a M&K Package Description" \
  "text.mki:Not a M&K Package Description"; do
  file=${c%%:*}
  text=${c#*:}
  status=0
  "$pkg" validate "$file" >/dev/null 2>err || status=$?
  [ "$status" -eq 1 ] || fail "validate $file: exit $status, expected 1"
  grep -qx "vornpkg: $file: $text" err || fail "validate $file: $(cat err)"
done

# container -> list -> extract.
head -c 100000 /dev/urandom >big.bin
printf 'second payload' >b.bin
head -c 20000 /dev/urandom >third.bin
"$pkg" create a.mki --name ignored --file 'pkg/setup.msi' >/dev/null
"$pkg" create b.mki --name B --file 'tool.exe' --type exe >/dev/null
"$pkg" container all.mkc --entry A=a.mki:big.bin --entry B=b.mki:b.bin \
  --entry A=a.mki:third.bin --entry Empty=b.mki >/dev/null
"$pkg" list all.mkc >list
grep -Eq '^1 +A +100000 +msi +pkg/setup.msi +\(replaced by entry 3\)$' list || fail "list: $(cat list)"
grep -Eq '^2 +B +14 +exe +tool.exe$' list || fail "list: $(cat list)"
grep -Eq '^3 +A +20000 +msi +pkg/setup.msi$' list || fail "list: $(cat list)"
grep -Eq '^4 +Empty +0 +exe +tool.exe$' list || fail "list: $(cat list)"
"$pkg" list --json all.mkc >list.json
python3 - <<'PY' || fail "list --json: $(cat list.json)"
import json, sys
text = open("list.json", encoding="utf-8").read()
entries = json.loads(text)
got = [(e["Description"]["Name"], e["PayloadLength"], e["Selected"]) for e in entries]
want = [("A", 100000, False), ("B", 14, True), ("A", 20000, True), ("Empty", 0, True)]
if got != want:
    print(got, file=sys.stderr)
    sys.exit(1)
# One array laid out with two spaces per level, however it is written.
if text != json.dumps(entries, indent=2, ensure_ascii=False) + "\n":
    sys.exit(1)
PY

"$pkg" extract all.mkc A out >/dev/null
cmp -s out/setup.msi third.bin || fail "extract A is not the third entry's payload"
"$pkg" show --json out/setup.msi.mki | grep -q '"Name": "A"' || fail "extracted description"
"$pkg" extract all.mkc B out >/dev/null
cmp -s out/tool.exe b.bin || fail "extract B differs"

# A FileName that climbs out of the target directory lands inside it.
"$pkg" create up.mki --name Up --file '../..\escape.bin' --type msi >/dev/null
"$pkg" container up.mkc --entry Up=up.mki:b.bin >/dev/null
mkdir -p deep/er
"$pkg" extract up.mkc Up deep/er >/dev/null
cmp -s deep/er/escape.bin b.bin || fail "payload not extracted into the directory given"
[ ! -e deep/escape.bin ] && [ ! -e escape.bin ] || fail "extract wrote outside the directory given"

status=0
"$pkg" extract all.mkc Missing out >/dev/null 2>err || status=$?
[ "$status" -eq 1 ] && grep -q 'Specified MKI package not found' err || fail "missing entry: $(cat err)"
status=0
"$pkg" list big.bin >/dev/null 2>err || status=$?
[ "$status" -eq 1 ] || fail "list of a file without entries: exit $status"
status=0
"$pkg" extract all.mkc A valid >/dev/null 2>err || status=$?
[ "$status" -eq 1 ] && grep -q 'cannot create directory valid' err || fail "extract into a file: $(cat err)"
# verify: one line that says which of three holds, each with its exit status.
openssl ecparam -name prime256v1 -genkey -noout -out lab.pem 2>/dev/null
openssl ec -in lab.pem -pubout -out lab.pub 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out other.pem 2>/dev/null
openssl ec -in other.pem -pubout -out other.pub 2>/dev/null
lab=$(openssl pkey -pubin -in lab.pub -outform DER | sha256sum | cut -d' ' -f1)
printf '#!/bin/sh\necho signed\n' >signed.sh
"$pkg" create signed.sh.mki --name Signed --file signed.sh >/dev/null
"$pkg" sign --key lab.pem signed.sh.mki signed.sh >/dev/null || fail "sign"
cp signed.sh.mki changed.sh.mki && cp signed.sh changed.sh && cp signed.sh.sig changed.sh.sig
printf 'echo more\n' >>changed.sh
"$pkg" create renamed.sh.mki --name Renamed --file signed.sh >/dev/null
cp signed.sh unsigned.sh && cp signed.sh.mki unsigned.sh.mki
cp all.mkc box.mkc && "$pkg" sign --key lab.pem box.mkc >/dev/null || fail "sign a container"
# keys | files | exit | the line
while IFS='|' read -r keys files want_status want_line; do
  status=0
  # shellcheck disable=SC2086 # the file names hold no blanks
  "$pkg" verify --keys "$keys" $files >out.txt 2>err || status=$?
  [ "$status" -eq "$want_status" ] || fail "verify $files with $keys: exit $status: $(cat out.txt err)"
  [ "$(cat out.txt)" = "$want_line" ] || fail "verify $files with $keys: $(cat out.txt err)"
done <<CASES
lab.pub|signed.sh.mki signed.sh|0|signed.sh.sig: good, signed by SHA-256 $lab
lab.pub|box.mkc|0|box.mkc.sig: good, signed by SHA-256 $lab
other.pub|signed.sh.mki signed.sh|3|signed.sh.sig: file changed or wrong key (no key of other.pub signed these files as they are)
lab.pub|changed.sh.mki changed.sh|3|changed.sh.sig: file changed or wrong key (no key of lab.pub signed these files as they are)
lab.pub|renamed.sh.mki signed.sh|3|signed.sh.sig: file changed or wrong key (no key of lab.pub signed these files as they are)
lab.pub|unsigned.sh.mki unsigned.sh|4|unsigned.sh.sig: no signature (no such file)
lab.pub|all.mkc|4|all.mkc.sig: no signature (no such file)
CASES
# Files it cannot read are neither a good nor a bad signature.
status=0
"$pkg" verify --keys lab.pub signed.sh.mki missing.sh --signature signed.sh.sig >out.txt 2>err || status=$?
[ "$status" -eq 1 ] && grep -qxF "vornpkg: cannot read 'missing.sh'" err && [ ! -s out.txt ] ||
  fail "verify of a missing data file: exit $status: $(cat out.txt err)"
status=0
"$pkg" verify --keys notes signed.sh.mki signed.sh >out.txt 2>err || status=$?
[ "$status" -eq 1 ] && [ ! -s out.txt ] || fail "verify with a file of no keys: exit $status: $(cat out.txt err)"
echo "vornpkg: all checks passed"
