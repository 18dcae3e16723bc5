#!/usr/bin/env bash
# The format check: clang-format over our C and C++ (src, tests, bench, app_config) and Prettier
# over the TypeScript of ui/ and engine/. Fast (a few seconds).
#
#   scripts/check-format.sh          reports every file that is not formatted, fails if any
#   scripts/check-format.sh --fix    formats them in place (`make format`)
set -uo pipefail
cd "$(dirname "$0")/.."
fix=false
[ "${1:-}" = "--fix" ] && fix=true

status=0
mapfile -t cxx < <(git ls-files -co --exclude-standard -- src tests bench app_config |
  grep -E '\.(c|cc|cpp|h|hpp)$')
if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is missing (scripts/install-deps.sh installs it)"
  status=1
elif $fix; then
  clang-format -i --style=file "${cxx[@]}"
else
  # One line per file that would change: --dry-run names each change as "file:line:col: error:",
  # and one clang-format for every file starts a process once rather than per file.
  report=$(clang-format --style=file --dry-run --Werror "${cxx[@]}" 2>&1)
  rc=$?
  mapfile -t unformatted < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: error: .*/\1/p' <<<"$report" | sort -u)
  if ((${#unformatted[@]})); then
    printf 'format: not clang-formatted: %s\n' "${unformatted[@]}"
    status=1
  elif [ "$rc" != 0 ]; then
    printf 'format: clang-format failed: %s\n' "$report" | head -20
    status=1
  fi
fi

# Prettier, pinned in each package's lock file; both packages share the repository's .prettierrc.json.
for pkg in ui engine; do
  prettier="$pkg/node_modules/.bin/prettier"
  if [ ! -x "$prettier" ]; then
    echo "format: $prettier is missing (scripts/npm-install.sh installs it)"
    status=1
    continue
  fi
  if $fix; then
    (cd "$pkg" && node_modules/.bin/prettier --log-level warn --write "**/*.{ts,tsx}") || status=1
  else
    (cd "$pkg" && node_modules/.bin/prettier --list-different "**/*.{ts,tsx}") |
      sed "s|^|format: not prettier-formatted: $pkg/|"
    [ "${PIPESTATUS[0]}" = 0 ] || status=1
  fi
done

if [ "$status" = 0 ] && ! $fix; then echo "format: every file is formatted"; fi
if [ "$status" != 0 ] && ! $fix; then echo "format: run \`make format\` to fix"; fi
exit $status
