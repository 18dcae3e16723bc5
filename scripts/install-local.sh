#!/usr/bin/env bash
# Installs a packaged image as ~/Applications/Halvon.app, the per-user place the self-update
# installs into. The bundle is unpacked beside the target and swapped in by rename.
#   scripts/install-local.sh <image>
set -euo pipefail
image=${1:?image}
apps="$HOME/Applications"
mkdir -p "$apps"
stage=$(mktemp -d "$apps/.halvon-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
tar -xf "$image" -C "$stage" --no-same-owner
[ -x "$stage/Halvon.app/Contents/MacOS/halvon" ] || { echo "install-local: no Halvon.app in $image" >&2; exit 1; }
if [ -e "$apps/Halvon.app" ]; then mv -T "$apps/Halvon.app" "$stage/old"; fi
mv -T "$stage/Halvon.app" "$apps/Halvon.app"
echo "Installed $apps/Halvon.app from $image; start it with $apps/Halvon.app/Contents/MacOS/halvon"
