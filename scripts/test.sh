#!/usr/bin/env bash
# Runs every test: the fast checks (include layers, format, the wire schema, the credential
# shapes, the engine events), clang-tidy (beside the rest, reported last), native (CTest,
# including the integration and end-to-end tests), the engine's and the front end's (each
# type-checked with its tests first), and, given a configured sanitizer build folder, its build
# (beside the other steps) and the sanitizer run.
# Tests that need a desktop get a private X display (tests/support/xvfb.mjs) and session bus.
# A test that passed only on its retry is named at the end of its step and again in the summary.
#
#   scripts/test.sh [build-dir] [sanitizer-build-dir]
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
asan_build_dir=${2:-}
status=0
suites_passed=0
suites_failed=0
RETRIED_TESTS_FILE=$(mktemp)
export RETRIED_TESTS_FILE
tidy_log=$(mktemp)
tidy_pid=
asan_log=$(mktemp)
asan_pid=
trap 'rm -f "$RETRIED_TESTS_FILE" "$tidy_log" "$asan_log"
  for pid in $tidy_pid $asan_pid; do kill -- -"$pid" 2>/dev/null; done' EXIT

# Each step ends with its time, so that a slow one shows.
run_step() {
  local name=$1; shift
  local start=$SECONDS
  echo "=== $name"
  if "$@"; then
    suites_passed=$((suites_passed + 1))
    echo "=== $name passed in $(took "$start")"
  else
    echo "=== $name FAILED after $(took "$start")"
    suites_failed=$((suites_failed + 1))
    status=1
  fi
}
took() {
  local s=$((SECONDS - $1))
  printf '%dm%02ds' $((s / 60)) $((s % 60))
}

with_desktop() {
  dbus-run-session -- node tests/support/xvfb.mjs --screen 1280x800x24 -- "$@"
}

# clang-tidy needs only the build's compile commands, and the sanitizer tree is needed only by the
# last step, while much of the time below goes to waiting on programs rather than computing: both
# run beside the other steps at the lowest priority (the tests keep the processors when they want
# them) and are reported when their results are needed. Each gets a process group of its own, so
# that it can be stopped whole, but stays in this session: a new session (setsid) is a scheduling
# group of its own, which the kernel gives an equal share of the processors whatever the niceness
# inside it, and a background tidy then took half of two cores from the tests. (Run it with &.)
beside() { exec perl -e 'setpgrp(0, 0); exec @ARGV or die "$ARGV[0]: $!\n"' nice -n 19 "$@"; }
beside bash scripts/check-tidy.sh "$build_dir" >"$tidy_log" 2>&1 &
tidy_pid=$!
tidy_result() {
  local rc=0
  wait "$tidy_pid" || rc=$?
  tidy_pid=
  cat "$tidy_log"
  return $rc
}
if [ -n "$asan_build_dir" ]; then
  beside bash -c 'cmake --build "$1" -j "$2" || exit
    echo "asan: the sanitizer tree was built beside the other steps in $(($SECONDS / 60))m$(($SECONDS % 60))s"' \
    _ "$asan_build_dir" "$(nproc)" >"$asan_log" 2>&1 &
  asan_pid=$!
fi
sanitizer_run() {
  local rc=0
  wait "$asan_pid" || rc=$?
  asan_pid=
  if ((rc != 0)); then
    tail -n 60 "$asan_log"
    echo "asan: the sanitizer tree did not build"
    return $rc
  fi
  tail -n 1 "$asan_log"
  bash scripts/test-asan.sh "$asan_build_dir"
}

run_step "include layers" bash scripts/check-layers.sh
run_step "include layers checker" bash tests/layers/check-layers-test.sh
run_step "format" bash scripts/check-format.sh
run_step "wire schema" node scripts/gen-wire.mjs --check "$build_dir"
run_step "credential shapes" node scripts/gen-credential-shapes.mjs --check
run_step "engine events" node scripts/gen-events.mjs --check
# A failed test gets one more run (both runs are printed); scripts/ctest-retry.sh says why.
run_step "native tests" with_desktop bash scripts/ctest-retry.sh --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
if [ -f engine/package.json ]; then run_step "engine tests" bash -c "cd engine && npm test"; fi
if [ -f ui/package.json ]; then
  run_step "front-end tests" bash -c "cd ui && npm test"
  run_step "page layers checker" bash tests/layers/check-page-layers-test.sh
  if grep -q '"test:browser"' ui/package.json; then run_step "front-end browser tests" bash -c "cd ui && npm run test:browser"; fi
fi
if [ -n "$asan_build_dir" ]; then run_step "sanitizer tests" sanitizer_run; fi
run_step "clang-tidy" tidy_result

if [ -s "$RETRIED_TESTS_FILE" ]; then
  echo "passed only on their retry (flaky): $(paste -sd ' ' "$RETRIED_TESTS_FILE")"
fi
echo "suites: $suites_passed passed, $suites_failed failed"
exit $status
