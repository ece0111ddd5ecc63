#!/usr/bin/env bash
# Runs a command on a fresh X display (Xvfb) with a window manager (openbox) on a private session
# bus: with-desktop.sh <command> [args...]. The command's exit status is the script's.
set -euo pipefail
# 60 s only keep a broken display from hanging; a loaded two-core box needs seconds, not more.
limit=60
if [ -z "${WITH_DESKTOP_INNER:-}" ]; then
  # The X server picks a free display itself and names it once it listens (-displayfd), so tests
  # started side by side never pick the same one (a guessed number can be taken by two servers,
  # and the second's window manager then finds the first's and quits).
  # No key repeat ("-r"): a key held past the repeat delay on a loaded box would type twice.
  dir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -r -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
  end=$((SECONDS + limit))
  until grep -q '^[0-9]' "$dir/display" 2>/dev/null; do
    if ! kill -0 "$xvfb" 2>/dev/null || [ "$SECONDS" -ge "$end" ]; then
      echo "with-desktop.sh: the X server did not start:" >&2
      cat "$dir/xvfb.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  status=0
  DISPLAY=:$(head -n 1 "$dir/display") WITH_DESKTOP_INNER=1 dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi
# The window manager has taken over once the root window names it; without it no window gets the
# focus, so the command does not run. It is started again when it quits before that (on a loaded box
# it once quit at once, with nothing kept of why): its output is kept and shown if no try holds.
wm_log=$(mktemp)
trap 'rm -f "$wm_log"' EXIT
end=$((SECONDS + limit))
for try in 1 2 3; do
  echo "-- try $try" >>"$wm_log"
  openbox --sm-disable >>"$wm_log" 2>&1 &
  wm=$!
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    kill -0 "$wm" 2>/dev/null || break
    if [ "$SECONDS" -ge "$end" ]; then break 2; fi
    sleep 0.05
  done
  if kill -0 "$wm" 2>/dev/null; then break; fi
  wait "$wm" 2>/dev/null || echo "-- openbox exited with status $?" >>"$wm_log"
done
if ! kill -0 "$wm" 2>/dev/null || ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
  echo "with-desktop.sh: the window manager did not start; its output:" >&2
  cat "$wm_log" >&2
  kill "$wm" 2>/dev/null || true
  exit 1
fi
status=0
"$@" || status=$?
kill "$wm" 2>/dev/null || true
wait "$wm" 2>/dev/null || true
exit "$status"
