#!/bin/sh
# vornctl rollout on the servers a list names, over loopback only: each
# listed server gets the package once (two names of one server are one row);
# a listed server that does not answer fails the rollout with a status of its
# own (11) and a row that says so, even when every other one installed; a
# list that cannot be read or holds no target is refused, as is --expect
# beside a list.
set -eu
: "${VORN_BIN:?build directory}" "${VORN_SRC:?source directory}"
vornpkg="$VORN_BIN/tools/vornpkg/vornpkg"
vornctl="$VORN_BIN/tools/vornctl/vornctl"
. "$VORN_SRC/tests/shell/cleanup.sh"
service_pid=
cleanup_processes service_pid
fail() { echo "FAIL: $*" >&2; echo "--- service log" >&2; tail -n 30 "$work/service.log" >&2; exit 1; }

transfer="$work/transfer"
mkdir -p "$work/pkg" "$transfer"
cp "$VORN_SRC/config/default-registry.reg" "$work/registry.reg"
cat >>"$work/registry.reg" <<REG

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane]
"SoftwareInstallationPath"="$transfer"
REG
. "$VORN_SRC/tests/shell/service.sh"
service_start "$work/registry.reg" "$work/service.log"

printf '#!/bin/sh\necho ran >>ran.txt\n' >"$work/pkg/setup.sh"
"$vornpkg" create --name Setup --file setup.sh --type exe "$work/pkg/setup.sh.mki" >/dev/null
rollout() {
  status=0
  "$vornctl" rollout --device 1234.5678.02 "$@" "$work/pkg/setup.sh.mki" "$work/pkg/setup.sh" \
    >"$work/out" 2>"$work/err" || status=$?
}

printf '# the lab\n127.0.0.1\n\n  127.0.0.1:13217  \n' >"$work/targets"
rollout --targets "$work/targets"
[ "$status" -eq 0 ] || fail "listed targets: exit $status: $(cat "$work/out" "$work/err")"
[ "$(grep -c ran "$transfer/ran.txt")" -eq 1 ] || fail "installed $(grep -c ran "$transfer/ran.txt") times"
echo "ok: every listed target installed, once"

rm "$transfer/ran.txt"
rollout --targets "$work/targets" --target 127.0.0.1:1 --json
[ "$status" -eq 11 ] || fail "a missing target: exit $status: $(cat "$work/out" "$work/err")"
[ -f "$transfer/ran.txt" ] || fail "a missing target: the one that answers was left out"
/usr/bin/python3 - "$work/out" <<'PY' || fail "a missing target: $(cat "$work/out")"
import json, sys
rows = {r["target"]: r for r in json.load(open(sys.argv[1]))}
assert sorted(rows) == ["127.0.0.1", "127.0.0.1:1"], rows
ok, missing = rows["127.0.0.1"], rows["127.0.0.1:1"]
assert ok["result"] == "installed" and ok["ok"] and not ok["missing"], ok
assert ok["succeeded"] is True and ok["rebootRequired"] is False and ok["rebooted"] is False, ok
assert ok["otherAddresses"] == ["127.0.0.1:13217"], ok
assert missing["result"] == "unreachable" and not missing["ok"] and missing["missing"], missing
assert missing["succeeded"] is False, missing
assert missing["socketError"] == 10061 and missing["address"] == "127.0.0.1", missing
PY
rollout --target 127.0.0.1:1
[ "$status" -eq 11 ] && grep -q '127\.0\.0\.1:1 .*unreachable' "$work/out" ||
  fail "a missing target, as text: exit $status: $(cat "$work/out")"
echo "ok: a listed target that does not answer fails the rollout"

rollout --targets "$work/none" --json
[ "$status" -eq 9 ] && grep -q '"result": "file error"' "$work/out" ||
  fail "unreadable list: exit $status: $(cat "$work/out" "$work/err")"
printf '127.0.0.1\nlab-pc:port\n' >"$work/bad"
rollout --targets "$work/bad"
[ "$status" -eq 2 ] && grep -qF "$work/bad:2: 'lab-pc:port' is not HOST or HOST:PORT" "$work/err" ||
  fail "bad line: exit $status: $(cat "$work/err")"
printf '# nobody\n' >"$work/empty"
rollout --targets "$work/empty"
[ "$status" -eq 2 ] || fail "empty list: exit $status"
rollout --target 127.0.0.1 --expect 1
[ "$status" -eq 2 ] || fail "--expect beside --target: exit $status"
echo "rollout targets: PASS"
