#!/usr/bin/env bash
# A second start of the real launcher (run through with-desktop.sh) ends with 0 without a window of
# its own, and the running instance brings its first window of "main", "login", "splash" forward:
# first "login" (shown by the boot flow, then minimized), then "main" hidden into the tray.
# scripts/launcher-running (which scripts/run asks before it starts its stand-ins) sees it.
# usage: second_start.sh <launcher> <service-standin>
launcher=$1 standin=$2
source "$(dirname "$0")/common.sh"

store_close_to_tray
start_service
running=$(dirname "$0")/../../../scripts/launcher-running
! "$running" || fail "scripts/launcher-running saw a launcher before one started"
start_launcher
wait_for "$running" || fail "scripts/launcher-running never saw the running launcher"

second_start() {
  local status=0
  timeout 60 "$launcher" > "$work/second.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "the second start exited $status: $(cat "$work/second.log")"
  ! grep -q "window created" "$work/second.log" || fail "the second start made windows of its own"
  # Every window on the display belongs to the first instance (or is the window manager's).
  local stranger
  for id in $(xdotool search --all --onlyvisible --name '.' 2>/dev/null); do
    owner=$(xdotool getwindowpid "$id" 2>/dev/null || true)
    [ -z "$owner" ] || [ "$owner" = "$pid" ] || stranger="$stranger $id($owner)"
  done
  [ -z "${stranger:-}" ] || fail "windows of another process are mapped:$stranger"
}

# 1. The boot flow has shown "login"; minimized, it comes back in front at the second start.
wait_for mapped_and_focused "$pid" "${login[@]}" || fail "the boot flow did not show login: $(windows_of "$pid")"
xdotool windowminimize "$(window_id "$pid" "${login[@]}")"
wait_for is_unmapped "$pid" "${login[@]}" || fail "the login window could not be minimized"
second_start
wait_for mapped_and_focused "$pid" "${login[@]}" || fail "login did not come forward: $(windows_of "$pid")"

# 2. "main" exists but is hidden in the tray, "login" is in front: "main" comes forward.
tray_item_up() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
    "org.kde.StatusNotifierItem-$pid-1" 2>/dev/null | grep -q true
}
wait_for tray_item_up || fail "the tray item never took its bus name"
gdbus call --session -d "org.kde.StatusNotifierItem-$pid-1" -o /StatusNotifierItem \
  -m org.kde.StatusNotifierItem.Activate 0 0 >/dev/null || fail "the tray item did not answer"
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "main did not open: $(windows_of "$pid")"
close_by_window_manager "$pid" "${main[@]}"
wait_for is_unmapped "$pid" "${main[@]}" || fail "main did not go to the tray: $(windows_of "$pid") (the close $(logged "close-to-tray: main window hidden" && echo "was handled" || echo "never arrived"))"
xdotool windowactivate "$(window_id "$pid" "${login[@]}")" 2>/dev/null || true
second_start
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "main did not come forward: $(windows_of "$pid")"

kill -TERM "$pid"
wait_exit
[ "$status" = 0 ] || fail "the launcher exited $status on SIGTERM"
echo "launcher second start: ok"
