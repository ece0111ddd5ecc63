#!/usr/bin/env bash
# The CPU that each window of the launcher costs while nobody touches it, painted with the CPU as
# on a machine without a GPU, on a fresh Xvfb desktop against the service stand-in: the launcher
# and all its web processes over a window of time (utime + stime from /proc), against the floor,
# a bare GTK program with one web view showing a static page. Measured: the splash, login, main
# and the settings window (install and locate are not: they need a game chosen first). Prints, per
# window, the share of one core and the ratio to the floor; the goal is at most 2 % of a core for
# every window but the splash, which animates while it checks for an update (printed, no goal).
# Prints "over goal" lines and exits 1 when a window misses it.
# usage: bench/shell/idle.sh <build folder> [seconds measured per window, 10 by default]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
if [ -z "${IDLE_BENCH_INNER:-}" ]; then
  exec "$here/../../tests/integration/shell/with-desktop.sh" env IDLE_BENCH_INNER=1 "$0" "$build" "$seconds"
fi
launcher=$build/src/velkarune-launcher
standin=$build/tests/fakes/service/service-standin
bare=$build/bench/shell/bench_bare_webview
# The GUI tests' helpers: a fresh home, the service stand-in, the launcher's windows over X.
source "$here/../../tests/integration/launcher/common.sh"
export VELKARUNE_LOG=info WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
unset VELKARUNE_WEBVIEW_CONSOLE
main=("Velkarune Launcher" 1200x800)
login=("Velkarune Launcher" 720x620)
# Time for a page to finish its start before it counts as idle: fonts, pictures, the first
# queries, and the login page's pulse for the count it has just got (three 2.4 s cycles).
settle=${IDLE_SETTLE:-10}

dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 || true
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc --all) cores; $seconds s per window"

# A process and all its descendants (the web processes may sit below a sandbox helper).
tree() { echo "$1"; for child in $(pgrep -P "$1"); do tree "$child"; done; }
# Clock ticks the tree has run so far (user and system time, fields 14 and 15 of stat, read after
# the command name, which may hold blanks).
ticks_of() {
  local total=0 p fields
  for p in $(tree "$1"); do
    fields=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null) || continue
    total=$((total + $(awk '{ print $12 + $13 }' <<<"$fields")))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)
# The share of one core (percent) the tree spends over the measured window.
idle_percent() {
  local before after
  before=$(ticks_of "$1")
  sleep "$seconds"
  after=$(ticks_of "$1")
  awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", d / hz / s * 100 }'
}

# The floor: the bare web view with its static page.
"$bare" --stay > "$work/bare.out" 2>&1 &
bare_pid=$!
pids_to_end+=("$bare_pid")
wait_for grep -q "load end" "$work/bare.out" || fail "the bare web view did not load its page"
sleep "$settle"
floor=$(idle_percent "$bare_pid")
kill "$bare_pid"
wait "$bare_pid" 2>/dev/null || true

status=0
report() {
  local name=$1 figure=$2 goal=${3:-}
  local ratio
  # One clock tick over the window is the finest step: a floor of 0 has no ratio.
  ratio=$(awk -v f="$figure" -v b="$floor" \
    'BEGIN { if (b > 0) printf "%.1f x the bare web view", f / b; else printf "%+.1f points over the bare web view", f - b }')
  if [ -z "$goal" ]; then
    echo "$name: $figure % of a core, $ratio (no goal: it animates while it checks)"
  elif awk -v f="$figure" -v g="$goal" 'BEGIN { exit !(f <= g) }'; then
    echo "$name: $figure % of a core, $ratio (ok, goal <= $goal %)"
  else
    echo "$name: $figure % of a core, $ratio (over goal, goal <= $goal %)"
    status=1
  fi
}
echo "bare web view, static page: $floor % of a core (one clock tick is $(awk -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 / hz / s }') % here)"

# The splash, held while it checks (the test builds' gate on its hand-over).
printf '{}\n' > "$data/settings.json"
start_service
hold_splash_handoff
start_launcher
wait_for bash -c "[ \$(xdotool search --all --pid $pid --name . 2>/dev/null | wc -l) -ge 6 ]" ||
  fail "the start windows did not appear"
sleep "$settle"
report "splash (checking)" "$(idle_percent "$pid")"

# The login window, once the hand-over has closed the others.
release_splash_handoff
wait_for mapped_and_focused "$pid" "${login[@]}" || fail "the hand-over did not show login: $(windows_of "$pid")"
wait_for only_window "${login[@]}" || fail "windows left after the hand-over: $(windows_of "$pid")"
sleep "$settle"
report "login" "$(idle_percent "$pid")" 2

# The main window alone: the tray item's Activate opens it, the login window is closed.
gdbus call --session -d "org.kde.StatusNotifierItem-$pid-1" -o /StatusNotifierItem \
  -m org.kde.StatusNotifierItem.Activate 0 0 >/dev/null || fail "the tray item did not answer"
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "Activate did not show main: $(windows_of "$pid")"
xdotool windowactivate "$(window_id "$pid" "${login[@]}")"
close_by_window_manager "$pid" "${login[@]}"
wait_for only_window "${main[@]}" || fail "the login window stayed: $(windows_of "$pid")"
sleep "$settle"
report "main (home)" "$(idle_percent "$pid")" 2

# The settings window over main (locked behind it), opened as a player does: the logo menu's
# first entry.
click_main() { xdotool mousemove --window "$(window_id "$pid" "${main[@]}")" "$1" "$2" sleep 0.3 click 1; }
click_main 90 40
sleep 1
click_main 60 95
wait_for mapped_and_focused "$pid" Settings 900x600 || fail "the logo menu did not open settings: $(windows_of "$pid")"
sleep "$settle"
report "settings (main behind it)" "$(idle_percent "$pid")" 2

stop_launcher
exit "$status"
