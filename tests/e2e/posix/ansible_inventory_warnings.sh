#!/bin/sh
# Runs in the plain build only: it checks no C++ beyond what other tests run.
# The collection's inventory plugin, without network, against a stand-in for
# vornctl whose discovery answers for the device groups the test names: a
# scan that finds nobody, and each asked group that no server answered for,
# is a warning (the example groups of the plugin's own documentation on a
# network without them too), while groups that all answered give none.
set -eu
: "${VORN_SRC:?source directory}"
command -v ansible-inventory >/dev/null || { echo "FAIL: ansible-core is not installed (scripts/setup.sh)"; exit 1; }
. "$VORN_SRC/tests/shell/cleanup.sh"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$work/collections/ansible_collections/vorn" "$work/home/tmp"
cp -r "$VORN_SRC/contrib/ansible" "$work/collections/ansible_collections/vorn/instruments"
export HOME="$work/home" ANSIBLE_LOCAL_TEMP="$work/home/tmp" ANSIBLE_COLLECTIONS_PATH="$work/collections"
export ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_DEPRECATION_WARNINGS=False
export ANSIBLE_INVENTORY_ENABLED=vorn.instruments.vorn ANSIBLE_INVENTORY_UNPARSED_WARNING=False
export VORNCTL="$VORN_SRC/tests/e2e/posix/ansible/fake-vornctl"
cd "$work"

# device_groups | groups that answer | hosts | warnings, '~' between them ('-': none)
while IFS='|' read -r groups answering want_hosts want_warnings; do
  {
    echo "plugin: vorn.instruments.vorn"
    echo "identify: false"
    echo "timeout: 100"
    [ -z "$groups" ] || echo "device_groups: [$groups]"
  } >lab.vorn.yml
  FAKE_GROUPS=$answering ansible-inventory -i lab.vorn.yml --list >list.json 2>err ||
    fail "ansible-inventory with [$groups], answering '$answering': $(cat err)"
  # Warnings are wrapped to the terminal's width: one line each again.
  warnings=$(tr '\n' ' ' <err | tr -s ' ' | sed 's/\[WARNING\]: /\n/g' | sed -n 's/ *$//; /^vorn inventory/p')
  hosts=$(/usr/bin/python3 -c 'import json,sys; print(" ".join(sorted(json.load(open(sys.argv[1]))["_meta"]["hostvars"])))' list.json)
  [ "$hosts" = "$want_hosts" ] || fail "[$groups], answering '$answering': hosts '$hosts', expected '$want_hosts'"
  expected=$(if [ "$want_warnings" = - ]; then :; else echo "$want_warnings" | tr '~' '\n'; fi)
  [ "$warnings" = "$expected" ] ||
    fail "[$groups], answering '$answering': warnings
$warnings
expected
$expected"
done <<'CASES'
LAB1, LAB2|||vorn inventory: no server answered discovery for device groups LAB1, LAB2 with equipment numbers __TRL_Tool__; the inventory is empty (check device_groups and equipment_numbers, and that UDP port 13217 reaches the servers)
|||vorn inventory: no server answered discovery for any device group with equipment numbers __TRL_Tool__; the inventory is empty (check device_groups and equipment_numbers, and that UDP port 13217 reaches the servers)
LAB1, LAB2, lab 3|LAB2|203.0.113.1|vorn inventory: no server answered for device group LAB1 (equipment numbers __TRL_Tool__); device_group_LAB1 has no host~vorn inventory: no server answered for device group lab 3 (equipment numbers __TRL_Tool__); device_group_lab_3 has no host
LAB1, LAB2|LAB1 LAB2|203.0.113.1 203.0.113.2|-
|LAB1|203.0.113.1|-
CASES
echo "ok: the inventory plugin warns of groups without a server"
