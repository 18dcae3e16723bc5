#!/usr/bin/env bash
# Checks that includes run downwards only: src/core includes nothing of ours above it, nothing but
# src/app includes src/app, and a feature module reaches another one only through its public
# header. Fast (grep only); part of `make test`.
set -uo pipefail
cd "$(dirname "$0")/.."

# The headers a feature module offers the others. Everything else in a module is its own business.
public_header() {
  case "$1" in
    */*/*) return 1 ;;  # nothing below a module's top folder is public
    logging/logging.hpp | platform/*.hpp | cua_actions/cua_actions.hpp) return 0 ;;
  esac
  local module=${1%%/*} file=${1#*/}
  [ "$file" = "$module.hpp" ]
}

status=0
complain() { echo "layers: $1"; status=1; }

while IFS= read -r line; do
  file=${line%%:*}
  target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
  from=$(cut -d/ -f2 <<<"$file")
  to=${target%%/*}
  [ "$target" = "$to" ] && continue          # a file of the same folder
  [ -d "src/$to" ] || continue               # generated or third-party headers
  [ "$from" = "$to" ] && continue
  if [ "$from" = core ]; then complain "$file includes $target: core includes only core"; continue; fi
  [ "$to" = core ] && continue
  if [ "$to" = app ]; then complain "$file includes $target: only the app layer includes app"; continue; fi
  [ "$from" = app ] && continue
  public_header "$target" || complain "$file includes $target, which is not a public header of $to"
done < <(grep -rn --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.c' '^#include "' src | sed -E 's/^([^:]+):[0-9]+:/\1:/')

if [ "$status" = 0 ]; then echo "layers: every include runs downwards"; fi
exit $status
