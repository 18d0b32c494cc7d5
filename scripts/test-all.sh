#!/bin/sh
# Builds everything (native, sanitizers, Windows) and runs every test: native,
# under AddressSanitizer/UndefinedBehaviorSanitizer with a bounded fuzz run,
# under ThreadSanitizer, and the Windows build under Wine. Warnings are errors.
#
# The tests spend most of their time waiting on sockets, timers and Wine, the
# builds on the processor, so each build's tests run while the next build
# compiles, twice as many at once as there are processors (each test has a
# network namespace of its own), and the Windows tests under Wine start as
# soon as their build is done, beside the ThreadSanitizer run and the fuzz
# run. A build's test
# output is shown when its run ends; the exit status is 1 when any build or
# test failed.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
logs=build/test-logs
mkdir -p "$logs"
started=$(date +%s)

elapsed() { echo "$(($(date +%s) - started)) s"; }

build() {
  echo "=== $1: build ($(elapsed))"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# Runs in the background; its verdict is the file $logs/$1.status.
run_tests() {
  (
    rc=0
    ctest --preset "$1" -j "$((jobs * 2))" >"$logs/$1.log" 2>&1 || rc=1
    echo "$rc" >"$logs/$1.status"
  ) &
  running="$running $1:$!"
}

# The bounded fuzz run of the sanitizer build, in the background too.
run_fuzz() {
  (
    rc=0
    scripts/run-fuzz.sh build/sanitize >"$logs/fuzz.log" 2>&1 || rc=1
    echo "$rc" >"$logs/fuzz.status"
  ) &
  running="$running fuzz:$!"
}

status=0
running=
# Waits for every test run still going, in the order they began.
finish_tests() {
  for entry in $running; do
    wait "${entry#*:}" || true
    echo "=== ${entry%%:*}: test ($(elapsed))"
    cat "$logs/${entry%%:*}.log"
    [ "$(cat "$logs/${entry%%:*}.status" 2>/dev/null)" = 0 ] || status=1
  done
  running=
}

rm -f "$logs/fuzz.status"
for preset in linux sanitize tsan windows; do
  rm -f "$logs/$preset.status"
  if build "$preset"; then
    # Wine's tests wait on Wine far more than on the processor.
    [ "$preset" = windows ] || finish_tests
    run_tests "$preset"
  else
    echo "=== $preset: build failed"
    status=1
    finish_tests
  fi
done
# Fuzzing keeps one processor busy; by now the builds are done and the
# Windows tests mostly wait on Wine, so it costs no time here.
if [ -f "$logs/sanitize.status" ]; then
  run_fuzz
else
  echo "=== fuzz: no sanitizer build"
fi
finish_tests
echo "=== done ($(elapsed)), status $status"
exit $status
