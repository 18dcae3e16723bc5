#!/usr/bin/env bash
# Places the Pyodide runtime (from the engine's npm packages) beside the program as the
# "pyodide-runtime" folder, where the program looks for it and hands it to the engine.
# The engine runs Python scripts in it when the machine has no python3.
set -euo pipefail
build_dir="${1:?build folder}"
src="engine/node_modules/pyodide"
dest="$build_dir/pyodide-runtime"
[ -f "$src/pyodide.mjs" ] || exit 0
mkdir -p "$dest"
for f in package.json pyodide.mjs pyodide.js pyodide.asm.mjs pyodide.asm.wasm python_stdlib.zip pyodide-lock.json; do
  if [ -f "$src/$f" ] && ! cmp -s "$src/$f" "$dest/$f"; then install -m 0644 "$src/$f" "$dest/$f"; fi
done
