#!/usr/bin/env bash
# Checks that includes run downwards only: src/core includes nothing of ours above it, nothing but
# src/app includes src/app, a feature module reaches another one only through its public header,
# and no two modules include each other, directly or round a longer loop. Both include forms
# ("…" and <…>) count, indented or not. Fast (grep and tsort); part of `make test`.
#
#   scripts/check-layers.sh [ROOT]   checks ROOT/src (default: this checkout)
set -uo pipefail
cd "${1:-$(dirname "$0")/..}"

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

# Parsed with the shell's own matching: a process per include line made this check take minutes
# on two busy cores.
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]+)[">]'
edges=()
while IFS= read -r line; do
  file=${line%%:*}
  [[ ${line#*:} =~ $include_re ]] || continue
  target=${BASH_REMATCH[1]}
  from=${file#*/}
  from=${from%%/*}
  to=${target%%/*}
  [ "$target" = "$to" ] && continue          # a file of the same folder
  [ -d "src/$to" ] || continue               # generated or third-party headers
  [ "$from" = "$to" ] && continue
  edges+=("$from $to")
  if [ "$from" = core ]; then complain "$file includes $target: core includes only core"; continue; fi
  [ "$to" = core ] && continue
  if [ "$to" = app ]; then complain "$file includes $target: only the app layer includes app"; continue; fi
  [ "$from" = app ] && continue
  public_header "$target" || complain "$file includes $target, which is not a public header of $to"
done < <(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.c' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' src | sed -E 's/^([^:]+):[0-9]+:/\1:/')

# A loop between modules: tsort names the modules on it.
if ((${#edges[@]})); then
  loop=$(printf '%s\n' "${edges[@]}" | sort -u | tsort 2>&1 >/dev/null | grep -v 'input contains a loop' |
    sed -E 's/^tsort: //' | tr '\n' ' ')
  if [ -n "$loop" ]; then complain "modules include each other in a loop: ${loop% }"; fi
fi

if [ "$status" = 0 ]; then echo "layers: every include runs downwards"; fi
exit $status
