# Sourced by the layer checkers' tests: each builds a small tree in $tmp, plants one fault at a
# time and runs its checker through check_case, which judges the outcome the same way for both.
# $tmp goes at exit; finish prints the all-clear and exits non-zero after any failure.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# check_case NAME EXPECT COMMAND...: a blank EXPECT wants COMMAND to pass; any other wants it to
# fail with EXPECT in its output. The output is left in $out for further checks.
check_case() {
  local name=$1 expect=$2 rc
  shift 2
  out=$("$@" 2>&1)
  rc=$?
  if [ -z "${expect// /}" ]; then
    [ $rc = 0 ] || fail "$name: expected a pass, got: $out"
  elif [ $rc = 0 ] || ! grep -qF "$expect" <<<"$out"; then
    fail "$name: expected a complaint with \"$expect\", got (exit $rc): $out"
  fi
}

finish() {
  if [ $failures = 0 ]; then echo "$1"; fi
  exit $((failures > 0))
}
