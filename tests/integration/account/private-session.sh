#!/bin/sh
# Runs a command on a private D-Bus session bus, with HOME and the XDG folders in a fresh temporary
# folder, so the user's own keyring and bus are never touched.
#   private-session.sh <bus configuration file, or "-" for the standard session bus> <command> [args...]
set -eu
config=$1
shift
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/velkarune-session-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT INT TERM
mkdir -m 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/home/.local/share" \
       XDG_CONFIG_HOME="$sandbox/home/.config" XDG_RUNTIME_DIR="$sandbox/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
unset DBUS_SESSION_BUS_ADDRESS
if [ "$config" = - ]; then
  dbus-run-session -- "$@"
else
  dbus-run-session --config-file="$config" -- "$@"
fi
