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
# The build compiles a module's files together (a unity build), so its compile_commands.json names
# the generated Unity/unity_N_cxx.cxx files; clang-tidy gets a database of its own with one entry
# per file those include, each with the command of its unity file.
db=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$db" "$log"' EXIT
mapfile -t files < <(python3 - "$build/compile_commands.json" "$root/src/" "$db/compile_commands.json" <<'PY'
import json, os, re, sys
entries = json.load(open(sys.argv[1]))
prefix = sys.argv[2]
members = re.compile(r'^#include "(.+)"$', re.M)
expanded = []
for e in entries:
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    if "/Unity/unity_" in f:
        for member in members.findall(open(f).read()):
            command = e["command"].replace(f, member) if "command" in e else None
            entry = dict(e, file=member)
            if command is not None:
                entry["command"] = command
            else:
                entry["arguments"] = [member if a == e["file"] or a == f else a for a in e["arguments"]]
            expanded.append(entry)
    else:
        expanded.append(dict(e, file=f))
json.dump(expanded, open(sys.argv[3], "w"))
seen = set()
for e in expanded:
    f = e["file"]
    if f.startswith(prefix) and f.endswith(".cpp") and f not in seen:
        seen.add(f)
        print(f)
PY
)
if ((${#files[@]} == 0)); then
  echo "tidy: no src/ file in $build/compile_commands.json" >&2
  exit 1
fi

status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P "$jobs" "$tidy" -p "$db" --quiet --warnings-as-errors='*' "${extra_checks[@]}" \
    --header-filter="^$root/src/" \
    --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L \
    --extra-arg=-Wno-macro-redefined --extra-arg=-Wno-builtin-macro-redefined \
    --extra-arg=-Wno-unknown-warning-option >"$log" 2>&1 || status=$?
# clang-tidy prints a count of the warnings it hid in system headers for every file; only
# findings are worth showing.
grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$log" || true
if ((status != 0)); then
  echo "tidy: findings above (${#files[@]} files)" >&2
  exit 1
fi
echo "tidy: ${#files[@]} files clean"
