#!/usr/bin/env bash
# The previous launcher's import in the real launcher (run through with-desktop.sh) against the
# service stand-in. The previous launcher sits where LOCALAPPDATA and APPDATA point: its settings
# name two games, one complete in the catalogue's build and one whose folder is gone, and its
# uninstaller is a script that records how it was run.
#   1. migrate: after sign-in main shows the list (the gone folder with its reason), "Migrate 1
#      game(s) to v2" imports the game (installs.json), the clean-up runs the uninstaller and
#      removes the old data folder, the summary counts 1; OK closes it and the game offers "Play";
#      the next start asks nothing;
#   2. don't migrate (a fresh profile): the skip is stored, nothing is imported, and the next
#      start shows no dialog.
# Screenshots of the list, the clean-up and the summary go to the artefact folder.
# usage: migration_flow.sh <launcher> <service-standin> <build folder> <artifact folder>
launcher=$1 standin=$2 build=$3 artifacts=$4
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/game_common.sh"
game="Wrath of the Lich King"

start_service
start_content

# The previous launcher of a profile under $1: its folders, settings and uninstaller.
legacy_launcher() {
  local root=$1
  export LOCALAPPDATA=$root/local APPDATA=$root/roaming USERPROFILE=$root/profile
  old_install=$LOCALAPPDATA/Programs/VelkaruneLauncher
  old_data="$APPDATA/Velkarune Launcher"
  old_game=$root/Games/Wrath
  mkdir -p "$old_install" "$old_data" "$USERPROFILE/Desktop"
  "$build/tests/fakes/game/fake-game-folder" "$old_game" Wow.exe 3.3.5.12340 enUS
  # It records its arguments, then holds the clean-up until released (at most a minute), so the
  # steps can be seen.
  printf '#!/bin/sh\necho "run:$*" >> "%s/calls"\ni=0\nwhile [ ! -e "%s/release" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n' \
    "$root" "$root" > "$old_install/Uninstall VelkaruneLauncher.exe"
  chmod +x "$old_install/Uninstall VelkaruneLauncher.exe"
  python3 - "$old_data/config.json" "$old_game" "$root/Games/Gone" <<'PY'
import json, sys
json.dump({"settings": {"language": "en", "gameSettings": {
    "1": {"installPath": sys.argv[2], "language": "enUS"},
    "3": {"installPath": sys.argv[3], "language": "frFR"}}}}, open(sys.argv[1], "w"))
PY
}
dialog_shown() { ui wait "$main_title" dialog "$1" 0 2>/dev/null; }
# After a start: main's game list is there and the page has asked for the previous launcher's
# state (its answer decides whether the dialog shows), and no migration dialog shows.
no_dialog_after_start() {
  start_launcher
  reach_main
  wait_for logged "legacy status" || fail "the page never asked for the previous launcher's state"
  ui gone "$main_title" dialog "Migration to Velkarune Launcher v2" 5 || fail "the migration dialog came back"
  ui gone "$main_title" dialog "Checking for previous launcher" 5 || fail "the migration check came back"
  kill -TERM "$pid"
  wait_exit
}

# 1. Migrate.
legacy_launcher "$work/first"
start_launcher
sign_in
ui wait "$main_title" dialog "Migration to Velkarune Launcher v2" 60 || fail "no migration dialog after sign-in"
ui shows "$main_title" "$old_game" || fail "the list does not show the game's folder"
ui shows "$main_title" "$work/first/Games/Gone" || fail "the list does not show the gone folder"
ui shows "$main_title" "The install folder no longer exists on disk (moved, deleted, or drive disconnected)." ||
  fail "the gone folder has no reason"
ui shows "$main_title" "The previous launcher will be removed once your games are imported." || fail "no clean-up note"
shot "$main_title" "$main_size" flow-migration-list
ui press "$main_title" "push button" "Migrate 1 game(s) to v2" || fail "no Migrate 1 game(s) button"
ui wait "$main_title" dialog "Cleaning up" 30 || fail "no clean-up steps"
wait_for grep -q "run:/S" "$work/first/calls" || fail "the uninstaller did not run silently: $(cat "$work/first/calls" 2>&1)"
ui shows "$main_title" "Please do not close the launcher." || fail "no do-not-close line"
shot "$main_title" "$main_size" flow-migration-cleanup
touch "$work/first/release"
ui wait "$main_title" dialog "Migration complete" 60 || fail "no summary"
ui shows "$main_title" "1 games imported. Migration to v2 is complete." || fail "the summary does not count 1 game"
ui shows "$main_title" "The previous launcher has been removed." || fail "the clean-up did not succeed"
shot "$main_title" "$main_size" flow-migration-summary
[ "$(record_of 1 "r['install_path']")" = "$old_game" ] || fail "the import's record: $(record_of 1 "r['install_path']")"
[ "$(record_of 1 "r['executable']")" = Wow.exe ] || fail "the import's executable: $(record_of 1 "r['executable']")"
[ -z "$(record_of 3 "r['install_path']")" ] || fail "the gone folder was imported"
[ ! -e "$old_data" ] || fail "the previous launcher's data folder stayed"
ui press "$main_title" "push button" "OK"
ui gone "$main_title" dialog "Migration complete" || fail "OK did not close the summary"
select_game "$game"
ui wait "$main_title" "push button" "Play" || fail "the imported game does not offer Play"
kill -TERM "$pid"
wait_exit
no_dialog_after_start

# 2. Don't migrate, on a fresh profile with the same previous launcher.
rm -rf "$data" "$work/first" && mkdir -p "$data"
legacy_launcher "$work/second"
start_launcher
# The keyring still holds the session, so the fresh profile may start signed in.
reach_main
ui wait "$main_title" dialog "Migration to Velkarune Launcher v2" 60 || fail "no migration dialog on the fresh profile"
ui press "$main_title" "push button" "Don't migrate" || fail "no Don't migrate button"
ui gone "$main_title" dialog "Migration to Velkarune Launcher v2" || fail "Don't migrate did not close the dialog"
stored_skip() { grep -q skipped "$data/migration.json" 2>/dev/null; }
wait_for stored_skip || fail "the skip was not stored: $(cat "$data/migration.json" 2>&1)"
[ -z "$(record_of 1 "r['install_path']")" ] || fail "Don't migrate imported a game"
[ ! -e "$work/second/calls" ] || fail "Don't migrate ran the uninstaller"
kill -TERM "$pid"
wait_exit
no_dialog_after_start
echo "launcher migration flow: ok"
