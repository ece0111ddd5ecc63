#!/usr/bin/env bash
# Playing and managing installed games in the real launcher (run through with-desktop.sh) against
# the service stand-in and the content stand-in with the test catalogue's games; the stand-in game
# plays Wine, so the launcher starts it for every game (through the Wine helper's road for a ticket):
#   1. Play: "Running" while the catalogue's stand-in keeps its window up, then "Play" again;
#      "Launching…" until the stand-in's window maps, "Running", then "Play" when it ends; a
#      stand-in that never maps gives "Running" after the back end's 30 s; a missing executable
#      shows the back end's text in a toast;
#   2. the cog menu: Open in file manager (the recorded address), Clear Cache refused while the
#      game runs and "Cache cleared." after, Reset Settings (record gone, files kept), Uninstall with
#      the files ticked (folder gone, button back to "Install");
#   3. the data update: a fresh install of data version 1 shows "Update"; cancelling the patch
#      leaves "Update"; the next try replaces the executable with the patch's content, stores data
#      version 2 and toasts "Update applied.";
#   4. the PTR: the picker, "Install PTR" into the subfolder, the warning at the first launch only.
# Screenshots of each step go to the artefact folder.
# usage: play_flow.sh <launcher> <service-standin> <build folder> <artifact folder>
launcher=$1 standin=$2 build=$3 artifacts=$4
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/game_common.sh"
# The desktop's address handler: a stand-in that notes what the file manager was asked to show.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$1" >> "%s"\n' "$work/opened.log" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH
games=$HOME/Games/Velkarune
tww_exe="WoW 11.1.5 - Velkarune.exe"
patch_path="tww/Updates/v1-to-v2/$tww_exe"

start_service
# The patch stalls in this first run, so that its download can be cancelled.
start_content 0 --fault "$patch_path=stall"
start_launcher
sign_in

# Installs a game through its install window at the proposed folder and waits for its record.
install_game() {
  select_game "$1"
  ui press "$main_title" "push button" "Install" || fail "no Install button for $1"
  ui press "$install_title" "push button" "Start installation" 60 || fail "no install window for $1"
  wait_long has_record "$2" || fail "$1 was not installed"
  ui gone "$main_title" dialog Downloads 20 || fail "the panel stayed open after $1"
}
standin_shown() { xdotool search --onlyvisible --name "Standin Game" >/dev/null 2>&1; }
launches_in() { find "$1/standin-launches" -name '*.json' 2>/dev/null | wc -l; }

# 1. Play, on a game without data patches.
install_game "Dragonflight" 8
df=$games/Dragonflight
ui wait "$main_title" "push button" "Play" || fail "Dragonflight does not offer Play"
# The catalogue's own stand-in (as scripts/run plays it): its window shows after 1.5 s and stays
# up 5 s, so the running state is seen, then Play again.
ui press "$main_title" "push button" "Play"
ui shows "$main_title" "Running" 30 || fail "the catalogue's stand-in game was never shown as Running"
shot "$main_title" "$main_size" flow-running
ui wait "$main_title" "push button" "Play" || fail "Play did not come back when the catalogue's stand-in ended"
# The window maps once "Launching…" was seen (and before the back end's 30 s).
printf 'window=file\nstay=1\n' > "$df/standin.conf"
ui press "$main_title" "push button" "Play"
ui shows "$main_title" "Launching…" 10 || fail "no Launching…"
shot "$main_title" "$main_size" flow-launching
touch "$df/standin.show"
wait_for standin_shown || fail "the stand-in's window never mapped"
ui shows "$main_title" "Running" || fail "no Running once the window showed"
[ "$(launches_in "$df")" = 2 ] || fail "the stand-in did not record its two starts in the install folder"
grep -q '"via_wine":true' "$df"/standin-launches/*.json || fail "the game was not started through Wine"

# 2. The cog menu while it runs: Clear Cache is refused with the game-running text.
mkdir -p "$df/Cache/WDB" && echo x > "$df/Cache/WDB/a.wdb"
ui press "$main_title" "toggle button" "Settings" || fail "no cog"
logs_after "[Toast] shown: The game is currently running. Close it and try again." \
  ui press "$main_title" "menu item" "Clear Cache" || fail "no game-running refusal"
[ -f "$df/Cache/WDB/a.wdb" ] || fail "the running game's cache was deleted"
shot "$main_title" "$main_size" flow-clear-cache-running
touch "$df/standin.stop"
ui wait "$main_title" "push button" "Play" || fail "Play did not come back when the game ended"

# A stand-in that never maps a window: Running after the back end's 30 s, well before 45 s.
rm -f "$df/standin.stop"
printf 'stay=1\n' > "$df/standin.conf"
# From the press on: seeing "Launching…" may take a loaded box a while, the back end's 30 s do not wait.
started=$SECONDS
ui press "$main_title" "push button" "Play"
ui shows "$main_title" "Launching…" 10 || fail "no Launching… for the windowless start"
ui shows "$main_title" "Running" 40 || fail "still Launching… after 40 s"
[ $((SECONDS - started)) -ge 25 ] || fail "Running came after $((SECONDS - started)) s, before the window wait"
touch "$df/standin.stop"
ui wait "$main_title" "push button" "Play" || fail "Play did not come back"

# A launch that fails shows the back end's text.
mv "$df/Wow.exe" "$df/Wow.exe.away"
logs_after "[Toast] shown: invalid input: executable Wow.exe no longer exists at $df" ui press "$main_title" "push button" "Play" ||
  fail "no toast with the back end's text"
shot "$main_title" "$main_size" flow-launch-error
mv "$df/Wow.exe.away" "$df/Wow.exe"

# The cog menu: the folder, the cache, Reset Settings, then Uninstall with the files.
ui press "$main_title" "toggle button" "Settings"
ui press "$main_title" "menu item" "Open in file manager" || fail "no Open in file manager entry"
wait_for grep -qsx "file://$df" "$work/opened.log" || fail "the file manager was not shown the install folder: $(cat "$work/opened.log" 2>&1)"
ui press "$main_title" "toggle button" "Settings"
shot "$main_title" "$main_size" flow-cog-menu
logs_after "[Toast] shown: Cache cleared." ui press "$main_title" "menu item" "Clear Cache" || fail "no Cache cleared."
[ ! -e "$df/Cache" ] || fail "the cache stayed"
ui press "$main_title" "toggle button" "Settings"
ui press "$main_title" "menu item" "Reset Settings"
logs_after "[Toast] shown: Settings reset." ui press "$main_title" "push button" "Reset Settings" || fail "no Settings reset."
wait_for no_record 8 || fail "Reset settings kept the record"
[ -f "$df/Wow.exe" ] || fail "Reset settings removed files"
install_game "Dragonflight" 8
ui press "$main_title" "toggle button" "Settings"
ui press "$main_title" "menu item" "Uninstall"
ui press "$main_title" "check box" "Also delete game files from disk" || fail "no remove-files box"
shot "$main_title" "$main_size" flow-uninstall-dialog
ui press "$main_title" "push button" "Uninstall"
folder_gone() { [ ! -e "$df" ]; }
wait_for folder_gone || fail "the folder stayed after Uninstall with files"
ui wait "$main_title" "push button" "Install" || fail "the button did not go back to Install"
wait_for no_record 8 || fail "the record stayed"

# 3. The data update: cancelled first (its patch stalls in this run).
install_game "The War Within" 9
tww="$games/The War Within"
[ "$(record_of 9 "r.get('data_version', 1)")" = 1 ] || fail "a fresh install is not data version 1"
ui press "$main_title" "push button" "Update" || fail "no Update for data version 1"
ui wait "$main_title" "push button" "Cancel" 60 || fail "the patch has no card to cancel"
ui press "$main_title" "push button" "Cancel" || fail "no cancel button on the patch's card"
ui press "$main_title" "push button" "Cancel download"
ui hides "$main_title" "Are you sure you want to cancel" || fail "the cancel dialog stayed"
ui wait "$main_title" "push button" "Update" || fail "a cancelled patch did not leave Update"
[ "$(record_of 9 "r.get('data_version', 1)")" = 1 ] || fail "a cancelled patch changed the data version"
kill -TERM "$pid"
wait_exit

# The next run serves the patch.
kill "$content_pid"
start_content 0
start_launcher
reach_main
select_game "The War Within"
logs_after "[Toast] shown: Update applied." ui press "$main_title" "push button" "Update" || fail "no Update applied."
[ "$(record_of 9 "r.get('data_version', 1)")" = 2 ] || fail "data version 2 was not stored"
cmp -s "$tww/$tww_exe" "$build/test-profile/content/$patch_path" || fail "the executable is not the patch's"
shot "$main_title" "$main_size" flow-updated

# 4. The PTR: the picker, its install into the subfolder, the warning at the first launch only.
ui press "$main_title" "combo box" "The War Within" || fail "no edition picker"
ui press "$main_title" "list item" "PTR 11.2.5 (The War Within)" || fail "no PTR option"
ui press "$main_title" "push button" "Install PTR" || fail "no Install PTR"
ptr_installed() { [ "$(record_of 9 "(r.get('ptr') or {}).get('subfolder', '')")" = "_ptr_" ]; }
wait_long ptr_installed || fail "the PTR record was not written"
[ -f "$tww/_ptr_/WoW 11.2.5 PTR - Velkarune.exe" ] || fail "the PTR is not in the subfolder"
ui press "$main_title" "push button" "Play" || fail "no Play for the PTR"
ui shows "$main_title" "Heading into the test realm" || fail "no PTR warning at the first launch"
shot "$main_title" "$main_size" flow-ptr-warning
ui press "$main_title" "push button" "Got it, launch PTR"
one_launch() { [ "$(launches_in "$tww/_ptr_")" -ge 1 ]; }
wait_for one_launch || fail "the PTR was not started in its subfolder"
ui wait "$main_title" "push button" "Play" || fail "Play did not come back after the PTR"
ui press "$main_title" "push button" "Play"
two_launches() { [ "$(launches_in "$tww/_ptr_")" -ge 2 ]; }
wait_for two_launches || fail "the second PTR launch did not start"
# The second start went ahead without a press, so the warning was not asked again; nor is it shown.
! ui shows "$main_title" "Heading into the test realm" 0 2>/dev/null || fail "the PTR warning showed twice"
kill -TERM "$pid"
wait_exit
echo "launcher play flow: ok"
