#!/usr/bin/env bash
# The pages in the real launcher (run through with-desktop.sh) against the service stand-in, whose
# CAPTCHA stub hands over a token: sign in with "stay signed in" and land on main; the next start
# goes straight to main; the close dialog's "Quit the application" ends the launcher with 0 and is
# stored, so the next close quits without it; "Minimize to system tray" hides main and the tray's
# Activate brings it back. Screenshots of each step go to the artefact folder.
# usage: pages_flow.sh <launcher> <service-standin> <watcher-standin> <artifact folder>
launcher=$1 standin=$2 watcher=$3 artifacts=$4
source "$(dirname "$0")/common.sh"

unlock_keyring
"$watcher" > "$work/watcher.out" 2> "$work/watcher.err" &
pids_to_end+=($!)
start_service

# The main page's start ends with its silent update check (after the splash page's): from then on
# its window events, the close dialog's among them, are subscribed.
main_started() { logged "checking for an update" 2; }

# 1. Sign in through the page: e-mail, password, the stub's "verify" button, then "Sign in".
boot "${login[@]}"
sign_in_on_page flow-login-filled
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "signing in did not show main: $(windows_of "$pid")"
wait_for only_window "${main[@]}" || fail "login stayed after signing in: $(windows_of "$pid")"
wait_for main_started || fail "the main page did not finish its start"
grep -q '"remember_me": *true' "$data/auth.json" || fail "the session was not remembered: $(cat "$data/auth.json" 2>&1)"
shot "${main[@]}" flow-main-after-sign-in
kill -TERM "$pid"
wait_exit
[ "$status" = 0 ] || fail "the launcher exited $status on SIGTERM"

# 2. The next start restores the session: straight to main.
boot "${main[@]}"
grep -q "splash_done: session restore.*restored.*true" "$work/launcher.log" || fail "the session was not restored"
wait_for main_started || fail "the main page did not finish its start"

# 3. The window manager's close shows the close dialog (centred in the 1200 x 800 window: the
#    "Quit the application" choice at 421,417 and OK at 756,477).
close_by_window_manager "$pid" "${main[@]}"
wait_for logged "close-dialog: first-time prompt requested" || fail "the close was not held for the dialog"
wait_for logged "[CloseConfirmModal] shown" || fail "the close dialog did not open"
shot "${main[@]}" flow-close-dialog
kill -0 "$pid" 2>/dev/null || fail "the first close ended the launcher without the dialog"
# The page takes the two clicks in the order they were made: no pause between them.
click_main() { xdotool mousemove --window "$(window_id "$pid" "${main[@]}")" "$1" "$2" click 1; }
click_main 421 417
click_main 756 477
wait_exit
[ "$status" = 0 ] || fail "Quit the application did not end the launcher with 0: $status"
setting_is close_behavior '"quit"' && setting_is dismissed_close_dialog true ||
  fail "the choice was not stored: $(cat "$data/settings.json" 2>&1)"

# 4. The stored choice: the next close quits at once.
boot "${main[@]}"
wait_for main_started || fail "the main page did not finish its start"
close_by_window_manager "$pid" "${main[@]}"
wait_exit
[ "$status" = 0 ] || fail "the second close did not quit with 0: $status"

# 5. A fresh choice: "Minimize to system tray" hides main, the tray's Activate brings it back.
printf '{}\n' > "$data/settings.json"
boot "${main[@]}"
wait_for main_started || fail "the main page did not finish its start"
wait_for grep -q . "$work/watcher.out" || fail "the tray item never registered with the watcher"
item=$(tail -1 "$work/watcher.out")
close_by_window_manager "$pid" "${main[@]}"
wait_for logged "[CloseConfirmModal] shown" || fail "the close dialog did not open"
click_main 756 477
wait_for is_unmapped "$pid" "${main[@]}" || fail "Minimize to system tray did not hide main: $(windows_of "$pid")"
kill -0 "$pid" 2>/dev/null || fail "Minimize to system tray ended the launcher"
setting_is close_behavior '"minimize_to_tray"' || fail "the tray choice was not stored: $(cat "$data/settings.json" 2>&1)"
gdbus call --session -d "$item" -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate 0 0 >/dev/null ||
  fail "Activate failed"
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "Activate did not bring main back: $(windows_of "$pid")"
kill -TERM "$pid"
wait_exit
echo "launcher pages flow: ok"
