#!/usr/bin/env bash
# The sanitizer run: the GoogleTest units and the driver-based integration tests of a build made
# with AddressSanitizer and UndefinedBehaviorSanitizer (`make native-asan`). The WebKit end-to-end
# tests (label e2e) stay with the normal build, and so do the tests that start none of our native
# programs (label nonnative: the scripts' and the development cloud's tests, which would only run
# again unchanged). Any finding stops the program and fails its test.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build-asan}")
if [ ! -f "$build_dir/CTestTestfile.cmake" ]; then
  echo "asan: $build_dir is not a sanitizer build; run \`make native-asan\`"
  exit 1
fi
# Findings end the program with a distinct status and a report on standard error; leaks are
# checked when a program exits normally.
export ASAN_OPTIONS="detect_leaks=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
# System libraries keep caches for the life of the process (tests/support/lsan.supp lists them).
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87"
dbus-run-session -- node tests/support/xvfb.mjs --screen 1280x800x24 -- \
  bash scripts/ctest-retry.sh --test-dir "$build_dir" --label-exclude "e2e|package|nonnative" --output-on-failure -j "$(( $(nproc) > 4 ? 4 : $(nproc) ))"
