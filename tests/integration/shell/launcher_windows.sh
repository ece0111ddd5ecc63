#!/usr/bin/env bash
# The real launcher on a fresh desktop (run through with-desktop.sh): at start only "splash" is
# mapped and the four other start windows exist hidden with their titles and sizes; a second start
# hands over and exits 0 without a window of its own; the splash's hand-over leaves the login window
# alone; SIGTERM ends the launcher with 0 after its
# own recorded agent was killed, while an unrecorded process of the same program survives; the
# folders and files of that first start are the user's only.
# usage: launcher_windows.sh <launcher> <updater-standin> <artifact folder>
launcher=$1 updater_standin=$2 artifacts=$3
source "$(dirname "$0")/../launcher/common.sh"

# Two stand-ins for agents: one recorded as the launcher's own, one not.
sleep 600 & agent=$!
sleep 600 & other=$!
pids_to_end+=("$agent" "$other")
start_ticks=$(sed 's/.*) //' "/proc/$agent/stat" | awk '{print $20}')
echo "$agent $start_ticks $(readlink "/proc/$agent/exe")" > "$XDG_RUNTIME_DIR/com.velkarune.launcher.agents"

# No update is published, and the splash's hand-over is held until the start windows were looked at.
start_updater
hold_splash_handoff
start_launcher

# The title, size and map state of each window of the process, sorted.
window_states() { windows_of "$1" | cut -d'|' -f2- | sort; }
expected=$(printf '%s\n' \
  "Install game|840x600|IsUnMapped" \
  "Locate game|840x600|IsUnMapped" \
  "Settings|900x600|IsUnMapped" \
  "Velkarune Launcher|440x320|IsViewable" \
  "Velkarune Launcher|720x620|IsUnMapped" | sort)
# What the window manager may do with each (Motif functions: move 0x4, minimize 0x8, close 0x20;
# no resize or maximize for any of them): splash cannot be minimized, the other four can.
functions_of() {
  for id in $(xdotool search --all --pid "$pid" --name "^$1\$" 2>/dev/null); do
    xprop -id "$id" _MOTIF_WM_HINTS 2>/dev/null | sed -n 's/.* = 0x3, \(0x[0-9a-f]*\),.*/\1/p'
  done | sort | paste -sd' '
}
expected_functions="0x24 0x2c|0x2c|0x2c|0x2c"
start_functions() {
  echo "$(functions_of "Velkarune Launcher")|$(functions_of "Locate game")|$(functions_of "Install game")|$(functions_of "Settings")"
}
start_windows_made() {
  [ "$(window_states "$pid")" = "$expected" ] && [ "$(start_functions)" = "$expected_functions" ]
}
# The page has asked for the hand-over (so the windows are as they stay until it is released).
wait_for logged "held until the test's gate file exists" || fail "the splash page did not hand over"
wait_for start_windows_made || fail "start windows: expected
$expected
$expected_functions
found
$(window_states "$pid")
$(start_functions)"
import -window root "$artifacts/launcher-start.png"

# A second start: hands over to the first and ends with 0, showing nothing.
set +e
timeout 60 "$launcher" > "$work/second.log" 2>&1
second=$?
set -e
[ "$second" -eq 0 ] || fail "second start exited $second: $(cat "$work/second.log")"
grep -q "window created" "$work/second.log" && fail "the second start made windows of its own"
# The first instance brought its first existing window of main, login, splash to the front.
login_forward() { window_states "$pid" | grep -q "^Velkarune Launcher|720x620|IsViewable"; }
wait_for login_forward || fail "the first instance did not come forward: $(window_states "$pid")"

# The hand-over: login stays, the other start windows close.
release_splash_handoff
only_login() { [ "$(window_states "$pid")" = "Velkarune Launcher|720x620|IsViewable" ]; }
wait_for only_login || fail "after the hand-over: $(window_states "$pid")"

kill -TERM "$pid"
wait_exit
[ "$status" = 0 ] || fail "launcher exited $status"
kill -0 "$agent" 2>/dev/null && fail "the recorded agent survived the exit"
kill -0 "$other" 2>/dev/null || fail "an unrecorded process was killed"

# What the first start left is the user's alone: everything in the data folder (logs, stores) 0700
# and 0600, and the web view's data and cache folders (WebKit's own files within) 0700. The data
# folder itself comes from the test's set-up here; LoggingStartup checks the mode a first start
# gives it.
ls "$data"/logs/*.log >/dev/null 2>&1 || fail "the first start left no log file in $data/logs"
web_folders=("$XDG_DATA_HOME/velkarune-launcher" "$HOME/.cache/velkarune-launcher")
for folder in "${web_folders[@]}"; do [ -d "$folder" ] || fail "no web view folder $folder"; done
loose=$(find "${web_folders[@]}" -maxdepth 0 ! -perm 700 -printf '%m %p\n'
        find "$data" -mindepth 1 \( -type d ! -perm 700 -o -type f ! -perm 600 \) -printf '%m %p\n')
[ -z "$loose" ] || fail "files of the first start that others may read:
$loose"
echo "launcher windows: ok"
