#!/bin/sh
# Runs in the plain build only: it checks no C++ beyond what other tests run.
# The console's page in a real browser (headless chromium at 1366x768)
# against three servers, the third of which cannot take the package: the
# token page; the fleet with host names and serial numbers, a device name
# with markup shown as text, "Add server" refusing a bad address; a single
# file whose name tells no type refused until one is chosen, and what each
# type does on the instrument computer said before the upload; a signed
# package uploaded twice making one row; keyboard only: package, device,
# every server, install, and the job's result (2 succeeded, 1 failed, with
# host names and serials); "retry failed" making a job of the one target;
# the jobs and the history; a program that runs long shown as "running"
# and then no longer followed. Every view: no horizontal scroll, and axe-core
# finds nothing serious or critical. The signature goes to each server
# beside the package. Screenshots of each view go to
# $VORN_BIN/console-screenshots.
#
# VORN_CONSOLE_DOC_SHOTS=DIR takes the documentation's pictures instead,
# in a lab without test strings.
set -eu
axe="$VORN_SRC/tools/console/npm/node_modules/axe-core/axe.min.js"
[ -x /usr/bin/chromedriver ] && /usr/bin/python3 -c 'import selenium' 2>/dev/null && [ -f "$axe" ] || {
  echo "chromium-driver, python3-selenium or axe-core (scripts/setup.sh) missing: skipped"
  exit 77
}
mode=test
if [ -n "${VORN_CONSOLE_DOC_SHOTS:-}" ]; then
  mode=docs
  console_h3_name="Sample Analyzer"
fi
. "$VORN_SRC/tests/netlab/netlab.sh"
. "$VORN_SRC/tests/e2e/posix/console/lab.sh"

rmdir "$NETLAB_WORK/H3.transfer"
touch "$NETLAB_WORK/H3.transfer"
mkdir "$NETLAB_WORK/pkg"
printf '#!/bin/sh\npwd > ran.txt\nexit 0\n' >"$NETLAB_WORK/pkg/setup.sh"
head -c 2000000 /dev/urandom >>"$NETLAB_WORK/pkg/setup.sh"
"$VORN_BIN/tools/vornpkg/vornpkg" create --name setup.sh --file setup.sh --type exe \
  "$NETLAB_WORK/pkg/setup.sh.mki" >/dev/null
printf 'gain=1.02\n' >"$NETLAB_WORK/pkg/settings.txt"
# A program that takes its time: followed, then let go while it runs.
printf '#!/bin/sh\nsleep 15\nexit 0\n' >"$NETLAB_WORK/pkg/slow.sh"
"$VORN_BIN/tools/vornpkg/vornpkg" create --name slow.sh --file slow.sh --type exe \
  "$NETLAB_WORK/pkg/slow.sh.mki" >/dev/null
# These servers check no signatures: any bytes show that it travels.
head -c 70 /dev/urandom >"$NETLAB_WORK/pkg/setup.sh.sig"

console_start
shots="$VORN_BIN/console-screenshots"
[ "$mode" = test ] || shots="$NETLAB_WORK/doc-shots"
rm -rf "$shots"
# chromium wants a home of its own.
HOME="$NETLAB_WORK/home" netlab_exec T /usr/bin/python3 \
  "$VORN_SRC/tests/e2e/posix/console/browser_check.py" "$console_url" "$token" "$NETLAB_WORK" \
  "$shots" "$axe" "$mode" || netlab_fail "browser check: see above"
for n in 1 2; do
  [ -f "$NETLAB_WORK/H$n.transfer/ran.txt" ] || netlab_fail "H$n: did not run"
  cmp -s "$NETLAB_WORK/pkg/setup.sh.sig" "$NETLAB_WORK/H$n.transfer/setup.sh.sig" ||
    netlab_fail "H$n: the signature did not arrive"
done
if [ "$mode" = docs ]; then
  mkdir -p "$VORN_CONSOLE_DOC_SHOTS"
  cp "$shots"/*.png "$VORN_CONSOLE_DOC_SHOTS/"
fi
echo ok
