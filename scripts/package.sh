#!/usr/bin/env bash
# Builds the program for release and packs it as a disk image: dist/Halvon-<version>.dmg, a tar
# archive holding one Halvon.app (Contents/MacOS with the program and its helpers, Contents/
# Resources with the engine and the Python runtime), with its SHA-256 in a .sha256 file beside it.
#   scripts/package.sh <build folder> <version> <out folder> [cmake flags...]
set -euo pipefail
build_dir=${1:?build folder}
version=${2:?version}
out_dir=${3:?output folder}
shift 3
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.]+)?$ ]] || { echo "package: bad version: $version" >&2; exit 2; }
[ -f engine/dist/halvon-engine.js ] || { echo "package: engine/dist/halvon-engine.js is missing (make engine)" >&2; exit 1; }

# The packaged program checks the development cloud for updates unless told otherwise.
meta_url=${HALVON_PACKAGE_METADATA_URL:-http://127.0.0.1:18090/update/desktop/update-meta.json}
cmake -S . -B "$build_dir" -DHALVON_BENCHMARKS=OFF -DHALVON_APP_VERSION="$version" \
  -DHALVON_UPDATE_METADATA_URL="$meta_url" "$@" > /dev/null
cmake --build "$build_dir" -j "${JOBS:-4}" --target halvon native-picker

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
app="$stage/Halvon.app"
install -D -m 0755 "$build_dir/halvon" "$app/Contents/MacOS/halvon"
install -m 0755 "$build_dir/native-picker" "$app/Contents/MacOS/native-picker"
strip --strip-debug "$app/Contents/MacOS/halvon" "$app/Contents/MacOS/native-picker" 2>/dev/null || true
install -D -m 0644 engine/dist/halvon-engine.js "$app/Contents/Resources/sidecar/halvon-engine.js"
bash scripts/place-pyodide.sh "$app/Contents/Resources"
cat > "$app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleName</key><string>Halvon</string>
  <key>CFBundleExecutable</key><string>halvon</string>
  <key>CFBundleShortVersionString</key><string>$version</string>
</dict></plist>
PLIST

mkdir -p "$out_dir"
image="$out_dir/Halvon-$version.dmg"
tar -cf "$image.tmp" -C "$stage" Halvon.app
mv -f "$image.tmp" "$image"
(cd "$out_dir" && sha256sum "Halvon-$version.dmg" > "Halvon-$version.dmg.sha256")
echo "package: $image ($(stat -c %s "$image") bytes, sha256 $(cut -d' ' -f1 "$image.sha256"))"
