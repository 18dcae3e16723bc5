#!/usr/bin/env bash
# On a machine without a desktop session there is no keyring for the program's credentials.
# This starts gnome-keyring on the private session bus of `make run`, with a keyring of its own
# under ~/.local/share/halvon-dev-keyring (never the user's login keyring). Its unlock password is
# made once at random and kept beside it, readable by the user only: it protects development
# sign-ins on a headless machine, nothing more.
set -euo pipefail
dir="${XDG_DATA_HOME:-$HOME/.local/share}/halvon-dev-keyring"
mkdir -p "$dir" && chmod 700 "$dir"
if [ ! -s "$dir/password" ]; then
  (umask 077 && head -c 24 /dev/urandom | base64 > "$dir/password")
fi
mkdir -p "$dir/run" && chmod 700 "$dir/run"
XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" \
  gnome-keyring-daemon --unlock --components=secrets < "$dir/password" > /dev/null
exec "$@"
