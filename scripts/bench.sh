#!/usr/bin/env bash
# Runs the benchmarks under bench/ and prints their measurements, then one table of every
# figure a benchmark reported on a line of the form
#   FIGURE {"figure": ..., "ours": ..., "anchor": ..., "ratio": ..., "target": ..., "met": ...}
# (ours and anchor measured in the same run), with the machine's load at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
export HALVON_BUILD_DIR=$build_dir
log=$(mktemp)
trap 'rm -f "$log"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for b in "$build_dir"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  dbus-run-session -- xvfb-run -a -s "-screen 0 2880x1800x24" "$b" | tee -a "$log"
done
for s in bench/*/*.mjs; do
  [ -f "$s" ] || continue
  # Shared helpers, not benchmarks.
  [[ $s == bench/lib/* ]] && continue
  echo "=== $s"
  dbus-run-session -- xvfb-run -a -s "-screen 0 2880x1800x24" node "$s" | tee -a "$log"
done
echo
echo "=== figures (load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg))"
node bench/figures-table.mjs < "$log"
