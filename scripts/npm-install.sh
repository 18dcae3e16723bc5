#!/usr/bin/env bash
# Installs the JavaScript packages of each package folder from its lock file, once per lock change.
set -euo pipefail
cd "$(dirname "$0")/.."
for dir in ui engine tests/e2e; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.halvon-lock-stamp"
  if [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then continue; fi
  echo "npm ci in $dir"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$stamp"
done
