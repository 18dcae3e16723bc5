#!/usr/bin/env bash
# Starts the program beside the development cloud (devcloud/: sign-in, account pages, the model
# hand-out, which starts the fake model server unless HALVON_DEV_MODEL_BASE_URL is set) and stops
# the cloud when the program exits. Without a display (a bare server) the program runs inside a
# virtual one with a keyring of its own, and says so; with a display but no desktop session (say,
# under xvfb-run) it gets that keyring too.
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)

fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/ready"
# The cloud ends when its stdin closes, so it stops with this script however the program ends.
exec 3> >(exec node "$root/devcloud/server.mjs" --exit-with-stdin > "$fifo_dir/ready")
cloud_pid=$!
stop_cloud() {
  exec 3>&- || true
  kill "$cloud_pid" 2>/dev/null || true
  rm -rf "$fifo_dir"
}
trap stop_cloud EXIT

if ! IFS= read -r -t 20 ready < "$fifo_dir/ready"; then
  echo "The development cloud did not start (is another one already running on ports 7880/18080/18081/18090?)." >&2
  exit 1
fi
login_url=$(node -e 'const r = JSON.parse(process.argv[1]); console.log(r.urls.accountCentre + "/account/login")' "$ready")
echo "Development cloud is up: sign in on the login page at $login_url (any e-mail address)."
# The update check asks the development cloud, which offers the newest package of `make package`.
cloud_url=$(node -e 'console.log(JSON.parse(process.argv[1]).urls.cloud)' "$ready")
export HALVON_UPDATE_METADATA_URL=${HALVON_UPDATE_METADATA_URL:-$cloud_url/update/desktop/update-meta.json}
# The page signs in where the cloud actually listens (its ports may be set), not at built-in ports.
HALVON_DEV_CLOUD_URLS=$(node -e 'console.log(JSON.stringify(JSON.parse(process.argv[1]).urls))' "$ready")
export HALVON_DEV_CLOUD_URLS

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Halvon inside a virtual X display (Xvfb) with a development keyring." >&2
  dbus-run-session -- bash "$root/scripts/with-dev-keyring.sh" \
    xvfb-run -a -s "-screen 0 1440x960x24" "$build_dir/halvon"
elif [ -z "${XDG_CURRENT_DESKTOP:-}" ] && [ -z "${DESKTOP_SESSION:-}" ]; then
  # A display without a desktop session (xvfb-run, a bare X server): nobody unlocks a keyring there,
  # so sign-ins and keys would not be kept. The program gets a session bus of its own with the
  # development keyring, leaving any bus the user has alone.
  echo "No desktop session found: starting Halvon with a development keyring on a session bus of its own." >&2
  dbus-run-session -- bash "$root/scripts/with-dev-keyring.sh" "$build_dir/halvon"
else
  "$build_dir/halvon"
fi
