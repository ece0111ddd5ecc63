#!/usr/bin/env bash
# The real launcher on a fresh desktop (run through with-desktop.sh): at start only "splash" is
# mapped and the four other start windows exist hidden with their titles and sizes; a second start
# hands over and exits 0 without a window of its own; SIGTERM ends the launcher with 0 after its
# own recorded agent was killed, while an unrecorded process of the same program survives.
# usage: launcher_windows.sh <launcher> <artifact folder>
set -euo pipefail
launcher=$1
artifacts=$2
mkdir -p "$artifacts"
work=$(mktemp -d)
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  [ -n "${updates:-}" ] && kill "$updates" 2>/dev/null || true
  [ -n "${other:-}" ] && kill "$other" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Two stand-ins for agents: one recorded as the launcher's own, one not.
sleep 600 & agent=$!
sleep 600 & other=$!
start_ticks=$(sed 's/.*) //' "/proc/$agent/stat" | awk '{print $20}')
echo "$agent $start_ticks $(readlink "/proc/$agent/exe")" > "$XDG_RUNTIME_DIR/com.velkarune.launcher.agents"

# The splash page's update check is held unanswered, so the start windows stay as the start made
# them while they are looked at.
"$(dirname "$0")/../launcher/update_endpoint.py" "$work/never" > "$work/updates.out" &
updates=$!
for _ in $(seq 1 100); do grep -q "^port " "$work/updates.out" && break; sleep 0.1; done
export VELKARUNE_UPDATER_ENDPOINT="http://127.0.0.1:$(awk '/^port / {print $2}' "$work/updates.out")/launcher/latest"

"$launcher" > "$work/launcher.log" 2>&1 &
pid=$!

# Waits (bounded) until the launcher shows a mapped window.
for _ in $(seq 1 200); do
  xdotool search --all --onlyvisible --pid "$pid" --name '^Velkarune Launcher$' >/dev/null 2>&1 && break
  sleep 0.1
done

windows_of() {
  for id in $(xdotool search --all --pid "$1" --name '.' 2>/dev/null); do
    info=$(xwininfo -id "$id")
    title=$(sed -n 's/^xwininfo: Window id: [^ ]* "\(.*\)"$/\1/p' <<<"$info")
    width=$(awk '/  Width:/ {print $2}' <<<"$info")
    height=$(awk '/  Height:/ {print $2}' <<<"$info")
    state=$(awk '/Map State:/ {print $3}' <<<"$info")
    echo "$title|${width}x$height|$state"
  done | grep -v '^velkarune-launcher|' | sort  # GTK's own unmapped client-leader window
}
found=$(windows_of "$pid")
expected=$(printf '%s\n' \
  "Install game|840x600|IsUnMapped" \
  "Locate game|840x600|IsUnMapped" \
  "Settings|900x600|IsUnMapped" \
  "Velkarune Launcher|440x320|IsViewable" \
  "Velkarune Launcher|720x620|IsUnMapped" | sort)
[ "$found" = "$expected" ] || fail "start windows: expected
$expected
found
$found"
import -window root "$artifacts/launcher-start.png"

# What the window manager may do with each (Motif functions: move 0x4, minimize 0x8, close 0x20;
# no resize or maximize for any of them): splash cannot be minimized, the other four can.
functions_of() {
  for id in $(xdotool search --all --pid "$pid" --name "^$1\$" 2>/dev/null); do
    xprop -id "$id" _MOTIF_WM_HINTS | sed -n 's/.* = 0x3, \(0x[0-9a-f]*\),.*/\1/p'
  done | sort | paste -sd' '
}
[ "$(functions_of "Velkarune Launcher")" = "0x24 0x2c" ] || fail "splash/login functions: $(functions_of "Velkarune Launcher")"
for title in "Locate game" "Install game" "Settings"; do
  [ "$(functions_of "$title")" = "0x2c" ] || fail "$title functions: $(functions_of "$title")"
done

# A second start: hands over to the first and ends with 0, showing nothing.
set +e
timeout 60 "$launcher" > "$work/second.log" 2>&1
second=$?
set -e
[ "$second" -eq 0 ] || fail "second start exited $second: $(cat "$work/second.log")"
grep -q "window created" "$work/second.log" && fail "the second start made windows of its own"
# The first instance brought its first existing window of main, login, splash to the front.
for _ in $(seq 1 100); do
  windows_of "$pid" | grep -q "^Velkarune Launcher|720x620|IsViewable" && break
  sleep 0.1
done
windows_of "$pid" | grep -q "^Velkarune Launcher|720x620|IsViewable" || fail "the first instance did not come forward"

kill -TERM "$pid"
set +e
wait "$pid"
status=$?
set -e
pid=
[ "$status" -eq 0 ] || fail "launcher exited $status: $(tail -20 "$work/launcher.log")"
kill -0 "$agent" 2>/dev/null && fail "the recorded agent survived the exit"
kill -0 "$other" 2>/dev/null || fail "an unrecorded process was killed"
echo "launcher windows: ok"
