#!/bin/sh
# Runs a command on a private session bus with a gnome-keyring of its own, unlocked with a test
# password, in a scratch HOME: nothing reaches the user's keyring.
# With --locked first, the keyring is never unlocked and its prompter has no display, so every
# write fails, as on a machine whose keyring is locked with nobody there to answer the prompt.
set -eu
locked=
if [ "${1:-}" = --locked ]; then
  locked=1
  shift
  unset DISPLAY WAYLAND_DISPLAY
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/run"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
LOCKED="$locked" dbus-run-session -- sh -c '
  if [ -n "$LOCKED" ]; then
    gnome-keyring-daemon --daemonize --components=secrets >/dev/null
  else
    printf "test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  fi
  exec "$@"' sh "$@"
