#!/usr/bin/env bash
# The include checker against a small source tree: a clean tree passes, and each planted fault
# (an include in either form or indented, reaching a private header or running upwards, and loops
# between modules) fails it with a line naming the fault.
set -uo pipefail
checker="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh"
. "$(dirname "$0")/planted-faults.sh"

tree() {
  rm -rf "$tmp/src"
  mkdir -p "$tmp/src"/{core,app,alpha,beta,gamma}
  echo '#pragma once' >"$tmp/src/core/result.hpp"
  for m in alpha beta gamma; do
    printf '#pragma once\n#include "core/result.hpp"\n' >"$tmp/src/$m/$m.hpp"
    echo '#pragma once' >"$tmp/src/$m/detail.hpp"
    printf '#include "%s.hpp"\n#include "detail.hpp"\n#include <vector>\n' "$m" >"$tmp/src/$m/$m.cpp"
  done
  printf '#include "alpha/alpha.hpp"\n#include "beta/beta.hpp"\n' >"$tmp/src/app/main.cpp"
  echo '#include "beta/beta.hpp"' >>"$tmp/src/alpha/alpha.cpp"
}

# name | file to append to | line to append | text the complaint must contain ("" = passes)
cases=(
  "clean tree||| "
  "angle include of a private header|alpha/alpha.cpp|#include <beta/detail.hpp>|not a public header of beta"
  "indented include of a private header|alpha/alpha.cpp|  #include \"gamma/detail.hpp\"|not a public header of gamma"
  "spaced directive|alpha/alpha.cpp|#  include <gamma/detail.hpp>|not a public header of gamma"
  "core reaching up in angle brackets|core/result.hpp|#include <alpha/alpha.hpp>|core includes only core"
  "a module including app|gamma/gamma.cpp|#include \"app/main.hpp\"|only the app layer includes app"
  "two modules including each other|beta/beta.cpp|#include \"alpha/alpha.hpp\"|in a loop"
  "third-party angle include|beta/beta.cpp|#include <gtk/gtk.h>| "
)
for c in "${cases[@]}"; do
  IFS='|' read -r name file line expect <<<"$c"
  tree
  [ -n "$file" ] && printf '%s\n' "$line" >>"$tmp/src/$file"
  check_case "$name" "$expect" bash "$checker" "$tmp"
done

# A loop round three modules names all three.
tree
echo '#include "gamma/gamma.hpp"' >>"$tmp/src/beta/beta.cpp"
echo '#include "alpha/alpha.hpp"' >>"$tmp/src/gamma/gamma.cpp"
check_case "three-module loop" "in a loop" bash "$checker" "$tmp"
for m in alpha beta gamma; do
  grep -q "in a loop:.*$m" <<<"$out" || fail "three-module loop: $m not named in: $out"
done

finish "check-layers: every case behaves"
