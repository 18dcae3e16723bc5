#!/usr/bin/env bash
# Starts the program. Without a display (a bare server) it runs inside a virtual one and says so.
set -euo pipefail
build_dir=${1:-build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Halvon inside a virtual X display (Xvfb)." >&2
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1440x960x24" "$build_dir/halvon"
fi
exec "$build_dir/halvon"
