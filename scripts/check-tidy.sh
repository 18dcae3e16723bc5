#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over our own native sources (every src/ file the
# build compiles, and the src/ headers they include), in parallel; any finding fails the run. It
# needs a configured build tree for compile_commands.json (`make build`, or just its cmake step).
#
#   scripts/check-tidy.sh [BUILD_DIR]   (default: build; JOBS sets the parallelism, default nproc)
#
# TIDY_ANALYZER=1 adds clang's static analyzer (clang-analyzer-*), which .clang-tidy leaves out
# for its cost; it is worth a run by hand after a large change.
#
# clang-tidy 14 cannot parse g++ 12's <expected> (it lacks conditionally trivial special members),
# so version 16 is used. It also still reports the concepts level that keeps <expected> closed,
# hence the __cpp_concepts definition. The compile commands are g++'s: -std=c++23 is spelled the
# way clang 16 knows, and g++-only warning options are let by.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-$(nproc)}
extra_checks=()
if [ "${TIDY_ANALYZER:-}" = 1 ]; then extra_checks=(--checks='clang-analyzer-*'); fi

tidy=$(command -v clang-tidy-16 || true)
if [ -z "$tidy" ]; then
  echo "tidy: clang-tidy-16 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json is missing; configure the build first (make build)" >&2
  exit 1
fi

root=$(pwd)
# The build compiles a module's files together (a unity build), and clang-tidy checks the same
# batches: the system headers, GTK and nlohmann/json are read and walked once for a batch rather
# than once for each of its files, which takes a quarter of the time or less. Each of our files is
# checked in the first batch that holds it (the modules' own before the tests' and benchmarks'
# copies); a file compiled on its own is checked on its own. Findings are shown for our sources
# only: the batch file itself, which includes .cpp files by design, is not ours.
log=$(mktemp)
list=$(mktemp)
trap 'rm -f "$log" "$list"' EXIT
python3 - "$build" "$root/src/" "$list" <<'PY'
import json, os, re, sys
build, prefix, out = sys.argv[1:]
members = re.compile(r'^#include "(.+)"$', re.M)
units = []
for e in json.load(open(os.path.join(build, "compile_commands.json"))):
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    ours = members.findall(open(f).read()) if "/Unity/unity_" in f else [f]
    ours = [m for m in ours if m.startswith(prefix) and m.endswith(".cpp")]
    if ours:
        module = os.path.relpath(e["directory"], build).startswith("src" + os.sep)
        units.append((not module, f, ours))
# The modules' own batches first: their build folders mirror src/ (a stable sort keeps the order).
units.sort(key=lambda u: u[0])
covered, chosen = set(), []
for _, f, ours in units:
    if not set(ours) <= covered:
        covered.update(ours)
        chosen.append(f)
with open(out, "w") as listing:
    listing.write(f"{len(covered)}\n" + "".join(f + "\n" for f in chosen))
PY
count=$(head -n 1 "$list")
mapfile -t files < <(tail -n +2 "$list")
if ((${#files[@]} == 0)); then
  echo "tidy: no src/ file in $build/compile_commands.json" >&2
  exit 1
fi

status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$jobs" "$tidy" -p "$build" --quiet --warnings-as-errors='*' "${extra_checks[@]}" \
    --header-filter="^$root/src/" --line-filter='[{"name":".cpp"},{"name":".hpp"},{"name":".inc"}]' \
    --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L \
    --extra-arg=-Wno-macro-redefined --extra-arg=-Wno-builtin-macro-redefined \
    --extra-arg=-Wno-unknown-warning-option >"$log" 2>&1 || status=$?
# clang-tidy prints a count of the warnings it hid in system headers for every file; only
# findings are worth showing.
grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$log" || true
if ((status != 0)); then
  echo "tidy: findings above ($count files)" >&2
  exit 1
fi
echo "tidy: $count files clean (${#files[@]} batches)"
