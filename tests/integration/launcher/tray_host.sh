#!/usr/bin/env bash
# The real launcher on a desktop whose session bus has no tray host (stock GNOME), through
# with-desktop.sh: "minimize to tray" minimizes "main" instead of hiding it, and the desktop's own
# activation (what a taskbar or dock click sends) brings it back. A watcher that appears later makes
# the next close hide into the tray; when it goes again, the hidden "main" comes back minimized. A
# start at login into the tray brings "main" up minimized.
# usage: tray_host.sh <launcher> <service-standin> <watcher-standin>
launcher=$1 standin=$2 watcher=$3
source "$(dirname "$0")/common.sh"

store_close_to_tray
start_service
start_launcher
wait_for mapped_and_focused "$pid" "${login[@]}" || fail "the boot flow did not show login: $(windows_of "$pid")"
wait_for logged "no StatusNotifierWatcher on the session bus" || fail "the launcher did not see that no tray host is there"
item="org.kde.StatusNotifierItem-$pid-1"
activate() { gdbus call --session -d "$item" -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate 0 0 >/dev/null; }
# ICCCM's WM_STATE: Iconic is minimized (still in the taskbar); a hidden window has none or Withdrawn.
wm_state() { xprop -id "$(window_id "$pid" "${main[@]}")" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
is_minimized() { is_unmapped "$pid" "${main[@]}" && [ "$(wm_state)" = Iconic ]; }
is_hidden() { is_unmapped "$pid" "${main[@]}" && [ "$(wm_state)" != Iconic ]; }
bring_back_by_desktop() { xdotool windowactivate "$(window_id "$pid" "${main[@]}")" 2>/dev/null || true; }

# The item is exported all the same; its Activate opens "main" (a host would send it).
activate || fail "Activate failed"
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "Activate did not show main: $(windows_of "$pid")"

# 1. No host: the close minimizes, and the desktop's activation brings "main" back.
close_by_window_manager "$pid" "${main[@]}"
wait_for logged "close-to-tray: no tray host, main window minimized" ||
  fail "the close was not turned into a minimize: $(windows_of "$pid")"
wait_for is_minimized || fail "main is not minimized: state '$(wm_state)', $(windows_of "$pid")"
kill -0 "$pid" 2>/dev/null || fail "closing main ended the launcher"
bring_back_by_desktop
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "the desktop's activation did not bring main back: $(windows_of "$pid")"

# 2. A host appears: the launcher registers its item, and the next close hides into the tray.
"$watcher" > "$work/watcher.out" 2> "$work/watcher.err" &
watcher_pid=$!
pids_to_end+=("$watcher_pid")
wait_for grep -qs "$item" "$work/watcher.out" || fail "the tray item did not register with the watcher that appeared"
close_by_window_manager "$pid" "${main[@]}"
wait_for logged "close-to-tray: main window hidden" || fail "with a host the close did not hide main: $(windows_of "$pid")"
wait_for is_hidden || fail "main is not hidden: state '$(wm_state)', $(windows_of "$pid")"

# 3. The host goes while "main" is in the tray: it comes back minimized, in reach again.
kill -TERM "$watcher_pid"
wait_for logged "tray host gone: main window minimized out of the tray" || fail "the host's end was not followed"
wait_for is_minimized || fail "main did not come back minimized: state '$(wm_state)', $(windows_of "$pid")"
bring_back_by_desktop
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "main could not be brought back: $(windows_of "$pid")"

stop_launcher

# 4. A start at login into the tray, with no host to show the icon: "main" comes up minimized once
# the session restore has ended, in reach of the desktop's own activation.
printf '{"close_behavior":"minimize_to_tray","dismissed_close_dialog":true,"auto_start_minimized":true}\n' \
  > "$data/settings.json"
start_launcher --minimized
wait_for logged "no tray host: started into the tray, main window minimized" ||
  fail "the start into a missing tray left no window: $(windows_of "$pid")"
wait_for is_minimized || fail "main is not minimized: state '$(wm_state)', $(windows_of "$pid")"
bring_back_by_desktop
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "main could not be brought back: $(windows_of "$pid")"

stop_launcher
echo "launcher without a tray host: ok"
