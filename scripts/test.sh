#!/usr/bin/env bash
# Runs every test: native (CTest, including the integration and end-to-end tests), the engine's
# and the front end's. Tests that need a desktop get a private X display and session bus.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
status=0

run_step() {
  local name=$1; shift
  echo "=== $name"
  if ! "$@"; then
    echo "=== $name FAILED"
    status=1
  fi
}

with_desktop() {
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$@"
}

run_step "native tests" with_desktop ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
if [ -f engine/package.json ]; then run_step "engine tests" bash -c "cd engine && npm test"; fi
if [ -f ui/package.json ]; then
  run_step "front-end tests" bash -c "cd ui && npm test"
  if grep -q '"test:browser"' ui/package.json; then run_step "front-end browser tests" bash -c "cd ui && npm run test:browser"; fi
fi

if [ "$status" = 0 ]; then echo "all test suites passed"; else echo "some test suites failed"; fi
exit $status
