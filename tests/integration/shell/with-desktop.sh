#!/usr/bin/env bash
# Runs a command on a fresh X display (Xvfb) with a window manager (openbox) on a private session
# bus: with-desktop.sh <command> [args...]. The command's exit status is the script's.
set -euo pipefail
if [ -z "${WITH_DESKTOP_INNER:-}" ]; then
  # No key repeat ("-r"): a key held past the repeat delay on a loaded box would type twice.
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -r" env WITH_DESKTOP_INNER=1 dbus-run-session -- "$0" "$@"
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The window manager has taken over once the root window names it; without it no window gets the
# focus, so the command does not run (60 s only keep a broken display from hanging).
end=$((SECONDS + 60))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
  if [ "$SECONDS" -ge "$end" ]; then
    echo "with-desktop.sh: the window manager did not start" >&2
    kill "$wm" 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done
status=0
"$@" || status=$?
kill "$wm" 2>/dev/null || true
wait "$wm" 2>/dev/null || true
exit "$status"
