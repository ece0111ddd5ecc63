#!/bin/sh
# Runs a command on a private D-Bus session bus with an unlocked gnome-keyring, the Secret Service
# that the launcher's credential store talks to. HOME and the XDG folders point into a fresh
# temporary folder, so the user's own keyring is never touched.
#   with-keyring.sh <command> [args...]
set -eu
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/velkarune-keyring-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT INT TERM
mkdir -m 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/home/.local/share" \
       XDG_CONFIG_HOME="$sandbox/home/.config" XDG_RUNTIME_DIR="$sandbox/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- sh -c '
  printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 99
  "$@"
  status=$?
  # dbus-run-session ends the bus; the daemon goes with it.
  exit $status
' with-keyring "$@"
