#!/usr/bin/env bash
# Runs a test binary on a private session bus with a fresh gnome-keyring whose
# login keyring is unlocked by a test password. Exits 77 (skipped) when the
# keyring or the bus tools are not installed.
set -euo pipefail
binary=$1
shift
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
dbus-run-session -- bash -c '
  set -e
  eval "$(printf %s corvinhall-test-password | gnome-keyring-daemon --unlock --components=secrets)"
  eval "$(gnome-keyring-daemon --start --components=secrets)"
  export GNOME_KEYRING_CONTROL
  exec "$@"
' keyring "$binary" "$@"
