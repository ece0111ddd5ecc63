#!/usr/bin/env bash
# Runs a command on a fresh X display (Xvfb) with a window manager (openbox) on a private session
# bus: with-desktop.sh <command> [args...]. The command's exit status is the script's.
set -euo pipefail
if [ -z "${WITH_DESKTOP_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" env WITH_DESKTOP_INNER=1 dbus-run-session -- "$0" "$@"
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The window manager has taken over once the root window names it.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
status=0
"$@" || status=$?
kill "$wm" 2>/dev/null || true
wait "$wm" 2>/dev/null || true
exit "$status"
