#!/usr/bin/env bash
# Runs the benchmarks under bench/ and prints their measurements.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
export HALVON_BUILD_DIR=$build_dir
for b in "$build_dir"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  dbus-run-session -- xvfb-run -a -s "-screen 0 2880x1800x24" "$b"
done
for s in bench/*/*.mjs; do
  [ -f "$s" ] || continue
  echo "=== $s"
  dbus-run-session -- xvfb-run -a -s "-screen 0 2880x1800x24" node "$s"
done
