#!/usr/bin/env bash
# The real launcher's tray item with a watcher on the session bus (run through with-desktop.sh):
# "main" closed by the window manager goes to the tray when the stored close behaviour says so;
# Activate on the item shows and focuses it again; the menu's "Quit" ends the launcher with 0.
# usage: tray.sh <launcher> <service-standin> <watcher-standin>
launcher=$1 standin=$2 watcher=$3
source "$(dirname "$0")/common.sh"

store_close_to_tray
"$watcher" > "$work/watcher.out" 2> "$work/watcher.err" &
pids_to_end+=($!)
watcher_up() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
    org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true
}
wait_for watcher_up || fail "the watcher stand-in did not take its name: $(cat "$work/watcher.err")"
start_service
start_launcher

wait_for grep -q . "$work/watcher.out" || fail "the tray item never registered with the watcher"
item=$(head -1 "$work/watcher.out")
# The boot flow ends in "login" (no session); the tray is used once it has.
wait_for mapped_and_focused "$pid" "${login[@]}" || fail "the boot flow did not show login: $(windows_of "$pid")"
activate() { gdbus call --session -d "$item" -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate 0 0 >/dev/null; }

# No "main" before the first activation; the activation opens it in front.
[ -z "$(window_id "$pid" "${main[@]}")" ] || fail "main existed before the tray was used"
activate || fail "Activate failed"
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "Activate did not show and focus main: $(windows_of "$pid")"

# The window manager's close (openbox: Alt+F4 on the active window) hides it into the tray.
close_by_window_manager "$pid" "${main[@]}"
wait_for is_unmapped "$pid" "${main[@]}" || fail "closing main did not hide it: $(windows_of "$pid") (the close $(logged "close-to-tray: main window hidden" && echo "was handled" || echo "never arrived"))"
kill -0 "$pid" 2>/dev/null || fail "closing main ended the launcher"

# A window in front of nothing: Activate brings "main" back, mapped and focused.
activate || fail "the second Activate failed"
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "Activate did not bring main back: $(windows_of "$pid")"

# The menu's "Quit" entry, clicked as a tray host sends it.
labels=$(gdbus call --session -d "$item" -o /MenuBar -m com.canonical.dbusmenu.GetGroupProperties '@ai []' "['label']")
quit_id=$(grep -o "([0-9]*, {'label': <'Quit'>" <<<"$labels" | grep -o '[0-9]*' | head -1)
[ -n "$quit_id" ] || fail "no Quit entry in the tray menu: $labels"
gdbus call --session -d "$item" -o /MenuBar -m com.canonical.dbusmenu.Event "$quit_id" clicked '<int32 0>' 0 >/dev/null \
  || fail "the Quit click was refused"
wait_exit
[ "$status" = 0 ] || fail "the launcher did not exit 0 after Quit: $status"
grep -q "quit requested from tray" "$work/launcher.log" || fail "the exit did not come from the tray's Quit"
echo "launcher tray: ok"
