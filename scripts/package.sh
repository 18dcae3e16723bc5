#!/usr/bin/env bash
# Builds the program for release and packs it as a disk image: dist/Halvon-<version>.dmg, a tar
# archive holding one Halvon.app (Contents/MacOS with the program and its helpers, Contents/
# Resources with the engine and the Python runtime), with its SHA-256 in a .sha256 file beside it.
#   [FLAVOR=production|development] scripts/package.sh [--plan] <build folder> <version> <out folder> [cmake flags...]
#
# --plan builds nothing: it prints the flavor, then each setting of the page build ("page NAME=value")
# and each CMake argument ("cmake -D...") one a line, as the build would use them.
#
# FLAVOR=production (the default) is what users get: app home ~/.halvon, the production page
# build, no switches for tests, and cloud and update addresses only when they are given here
# (HALVON_PACKAGE_IDENTITY_URL, HALVON_PACKAGE_ACCOUNT_CENTRE_URL, HALVON_PACKAGE_METADATA_URL,
# and the page's own HALVON_* build settings). FLAVOR=development packs the test environment of
# `make run`: app home ~/.halvon-test, the development page, the local development cloud.
set -euo pipefail
plan_only=false
if [ "${1:-}" = --plan ]; then plan_only=true; shift; fi
build_dir=${1:?build folder}
version=${2:?version}
out_dir=${3:?output folder}
shift 3
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.]+)?$ ]] || { echo "package: bad version: $version" >&2; exit 2; }
flavor=${FLAVOR:-production}
case "$flavor" in
  production)
    environment=prod page_env=prod
    meta_url=${HALVON_PACKAGE_METADATA_URL:-}
    identity_url=${HALVON_PACKAGE_IDENTITY_URL:-}
    account_url=${HALVON_PACKAGE_ACCOUNT_CENTRE_URL:-}
    ;;
  development)
    environment=test page_env=dev
    # The development package checks the development cloud for updates unless told otherwise.
    meta_url=${HALVON_PACKAGE_METADATA_URL:-http://127.0.0.1:18090/update/desktop/update-meta.json}
    identity_url=${HALVON_PACKAGE_IDENTITY_URL:-http://127.0.0.1:7880}
    account_url=${HALVON_PACKAGE_ACCOUNT_CENTRE_URL:-http://127.0.0.1:18081}
    ;;
  *) echo "package: FLAVOR must be production or development, not: $flavor" >&2; exit 2 ;;
esac

# The page is built for this flavor into the package's own build folder, so ui/dist (the build
# `make run` uses) stays as it is.
page_dir=$(realpath -m "$build_dir")/ui-dist
page_settings=(HALVON_APP_ENV="$page_env" HALVON_APP_VERSION="$version")
cmake_args=(-DHALVON_BENCHMARKS=OFF -DHALVON_APP_VERSION="$version"
  -DHALVON_ENVIRONMENT="$environment" -DHALVON_UI_DIST="$page_dir"
  -DHALVON_UPDATE_METADATA_URL="$meta_url" -DHALVON_IDENTITY_BASE_URL="$identity_url"
  -DHALVON_ACCOUNT_CENTRE_URL="$account_url" "$@")
if $plan_only; then
  echo "flavor $flavor"
  printf 'page %s\n' "${page_settings[@]}"
  printf 'cmake %s\n' "${cmake_args[@]}"
  exit 0
fi
[ -f engine/dist/halvon-engine.js ] || { echo "package: engine/dist/halvon-engine.js is missing (make engine)" >&2; exit 1; }
mkdir -p "$build_dir"

(cd ui && env "${page_settings[@]}" npx vite build --outDir "$page_dir" --emptyOutDir --logLevel warn)

cmake -S . -B "$build_dir" "${cmake_args[@]}" > /dev/null
cmake --build "$build_dir" -j "${JOBS:-4}" --target halvon native-picker halvon-reaper

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
app="$stage/Halvon.app"
install -D -m 0755 "$build_dir/halvon" "$app/Contents/MacOS/halvon"
install -m 0755 "$build_dir/native-picker" "$app/Contents/MacOS/native-picker"
# The containment helper every foreign program runs under, which the program looks for beside itself.
install -m 0755 "$build_dir/halvon-reaper" "$app/Contents/MacOS/halvon-reaper"
# The page bridge's module for WebKit's web processes, which the program looks for beside itself.
install -D -m 0644 "$build_dir/web-extensions/libhalvon-web-extension.so" \
  "$app/Contents/MacOS/web-extensions/libhalvon-web-extension.so"
strip --strip-debug "$app/Contents/MacOS/halvon" "$app/Contents/MacOS/native-picker" "$app/Contents/MacOS/halvon-reaper" \
  "$app/Contents/MacOS/web-extensions/libhalvon-web-extension.so" 2>/dev/null || true
# The engine and the parts of it that load when first needed, side by side.
install -D -m 0644 -t "$app/Contents/Resources/sidecar" engine/dist/halvon-engine*.js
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
echo "package: $image ($flavor, $(stat -c %s "$image") bytes, sha256 $(cut -d' ' -f1 "$image.sha256"))"
