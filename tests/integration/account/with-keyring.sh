#!/bin/sh
# Runs a command on a private D-Bus session bus with an unlocked gnome-keyring, the Secret Service
# that the launcher's credential store talks to, in a fresh home (private-session.sh).
#   with-keyring.sh <command> [args...]
set -eu
exec "$(dirname "$0")/private-session.sh" - sh -c '
  printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 99
  "$@"
  status=$?
  # dbus-run-session ends the bus; the daemon goes with it.
  exit $status
' with-keyring "$@"
