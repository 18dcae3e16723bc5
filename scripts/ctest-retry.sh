#!/usr/bin/env bash
# Runs ctest with the given arguments, giving a failed test one more run (desktop tests drive
# their own X servers with real time-outs, and a machine loaded far beyond its cores may miss
# one), then names every test that passed only on that second run: such a test is flaky, and the
# retry must not hide it. With RETRIED_TESTS_FILE set, the names are added to that file too.
#
#   scripts/ctest-retry.sh <ctest arguments...>
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --repeat until-pass:2 "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
# A result line reads "3/40 Test #12: name ....   Passed    1.23 sec" (the count is left out on
# a retry); any other outcome than "Passed" is a failed run.
retried=$(awk '
  match($0, /^ *([0-9]+\/[0-9]+ +)?Test +#[0-9]+: [^ ]+/) {
    name = substr($0, RSTART, RLENGTH)
    sub(/^.*#[0-9]+: /, "", name)
    if ($0 ~ / Passed +[0-9.]+ sec *$/) {
      if ((name in failed) && !(name in retried)) { retried[name] = 1; order[++count] = name }
    } else {
      failed[name] = 1
    }
  }
  END { for (i = 1; i <= count; i++) print order[i] }
' "$log")
if [ -n "$retried" ]; then
  echo "=== passed only on their retry (flaky):"
  sed 's/^/    /' <<<"$retried"
  if [ -n "${RETRIED_TESTS_FILE:-}" ]; then echo "$retried" >>"$RETRIED_TESTS_FILE"; fi
fi
exit "$status"
