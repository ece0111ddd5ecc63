#!/usr/bin/env bash
# Locating a game already on disk in the real launcher (run through with-desktop.sh) against the
# service stand-in, the folder dialog answered by the dialog test double:
#   1. an empty folder: "World of Warcraft executable not found", Add disabled;
#   2. a folder with the game's executable of an older build: both builds shown, Add disabled;
#   3. the game's own files as the launcher installs them (the test catalogue's Windows program of
#      the catalogue's build), their WTF/Config.wtf naming frFR: the executable found, French
#      preselected; Add writes the record to installs.json, closes the window, and main's game
#      offers "Play".
# Screenshots of each state go to the artefact folder.
# usage: locate_flow.sh <launcher> <service-standin> <build folder> <artifact folder>
launcher=$1 standin=$2 build=$3 artifacts=$4
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/game_common.sh"
locate_title="Locate game"
locate_size=840x600
game="Wrath of the Lich King"

start_service
start_content
folders=$HOME/Games
mkdir -p "$folders/Empty"
"$build/tests/fakes/game/fake-game-folder" "$folders/Wrath-3.3.0" Wow.exe 3.3.0.11159
cp -r "$build/test-profile/content/wotlk" "$folders/Wrath"
printf 'SET locale "frFR"\nSET textLocale "frFR"\n' > "$folders/Wrath/WTF/Config.wtf"
answer_dialogs

start_launcher
sign_in
select_game "$game"
ui press "$main_title" "push button" "Locate the game" || fail "no Locate link on the page of $game"
ui wait "$locate_title" "push button" "Browse" 60 || fail "the locate window did not open"
ui disabled "$locate_title" "push button" "Add game" || fail "Add was enabled before a folder was chosen"
shot "$locate_title" "$locate_size" flow-locate-warning

# Browse to a folder: the dialog answers it, the window shows each of the texts (a picture
# named $2 after), Add stays disabled unless the folder holds the catalogue's build.
browse_to() {
  local folder=$1 picture=$2 text
  shift 2
  answer "$folder"
  ui press "$locate_title" "push button" "Browse"
  for text in "$@"; do
    ui shows "$locate_title" "$text" || fail "$folder: no \"$text\""
  done
  [ "$picture" = flow-locate-success ] || ui disabled "$locate_title" "push button" "Add game" ||
    fail "Add was enabled for $folder"
  shot "$locate_title" "$locate_size" "$picture"
}
# 1. An empty folder; 2. the executable of another build, both builds shown.
browse_to "$folders/Empty" flow-locate-not-found "World of Warcraft executable not found"
browse_to "$folders/Wrath-3.3.0" flow-locate-wrong-version "World of Warcraft executable found but incorrect version" \
  "Expected build:" "3.3.5.12340" "Detected build:" "3.3.0.11159"
# 3. The catalogue's build with its language: validated, then added.
browse_to "$folders/Wrath" flow-locate-success "World of Warcraft executable found" "Wow.exe"
ui hides "$locate_title" "incorrect version" || fail "the wrong-version state stayed"
ui press "$locate_title" "push button" "Add game" || fail "Add stayed disabled"
wait_for has_record 1 || fail "installs.json never held the record"
# The language is the one the folder's Config.wtf names: Add was pressed without touching the list.
[ "$(record_of 1 "r['install_path']")" = "$folders/Wrath" ] || fail "the record names $(record_of 1 "r['install_path']")"
[ "$(record_of 1 "r['executable']")" = Wow.exe ] || fail "the record's executable: $(record_of 1 "r['executable']")"
[ "$(record_of 1 "r['language']")" = frFR ] || fail "the record's language: $(record_of 1 "r['language']")"
locate_closed() { ! window_shown "$locate_title" "$locate_size"; }
wait_for locate_closed || fail "the locate window stayed open after Add"
ui wait "$main_title" "push button" "Play" || fail "main's game does not offer Play: $(ui dump "$main_title" | grep 'push button' | head -20)"
shot "$main_title" "$main_size" flow-locate-added
[ "$(grep -c '"directory":true' "$VELKARUNE_TEST_DIALOG_LOG")" -eq 3 ] || fail "expected three folder dialogs: $(cat "$VELKARUNE_TEST_DIALOG_LOG")"
kill -TERM "$pid"
wait_exit
echo "launcher locate flow: ok"
