#!/usr/bin/env bash
# The settings window in the real launcher (run through with-desktop.sh) against the service
# stand-in, with one game on disk (a real PE executable of the catalogue's build) and its record:
#   1. the game runs (main's button reads "Running"); the logo menu's Settings opens General;
#      "Allow several games at once" turns main's button back to "Play" at once;
#   2. a General list and a Downloads field store their values and flash "Saved" (settings.json);
#      start at login writes the XDG autostart entry, turning it off also stores the minimized
#      start off and removes the entry;
#   3. the changelog shows the stand-in's releases with their kinds and dates; Support exports the
#      diagnostics archive where the save dialog said (a ZIP), "Show in folder" opens its folder;
#   4. Done closes the window and main answers again;
#   5. the game's cog, "Game settings": the Game tab with the game's item open; another install
#      folder, an executable in it (one outside is refused), a language and launch arguments
#      reach installs.json; from the PTR edition's cog the PTR's item, whose auto-login and
#      arguments reach the PTR's part of the record;
#   6. every tab in each of the five languages, the language chosen through General's list;
#      Reset settings through its confirmation forgets the record and keeps the files;
#   7. after a restart where the country lookup answers Russia, the proxy box is on and locked.
# The kinds show in capitals (the page sets them so). Screenshots of each tab go to the artefact
# folder.
# usage: settings_flow.sh <launcher> <service-standin> <build folder> <artifact folder>
launcher=$1 standin=$2 build=$3 artifacts=$4
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/game_common.sh"
settings_title="Settings"
settings_size=900x600
game="Wrath of the Lich King"

start_service
start_content
# The game on disk and its record; its stand-in client keeps running until told to stop.
folder=$HOME/Games/Wrath
"$build/tests/fakes/game/fake-game-folder" "$folder" Wow.exe 3.3.5.12340 enUS
copy=$HOME/Games/Wrath-copy
"$build/tests/fakes/game/fake-game-folder" "$copy" Wow.exe 3.3.5.12340 enUS
"$build/tests/fakes/game/fake-game-folder" "$copy" WowCustom.exe 3.3.5.12340
"$build/tests/fakes/game/fake-game-folder" "$HOME/Elsewhere" WowCustom.exe 3.3.5.12340
printf 'window=300\nstay=1\n' > "$folder/standin.conf"
# A second game with its PTR: the catalogue's game that offers both and auto-login.
tww=$HOME/Games/TWW
"$build/tests/fakes/game/fake-game-folder" "$tww" "WoW 11.1.5 - Velkarune.exe" 11.1.5.61265 enUS
"$build/tests/fakes/game/fake-game-folder" "$tww/_ptr_" "WoW 11.2.5 PTR - Velkarune.exe" 11.2.5.63704 enUS
python3 - "$data/installs.json" "$folder" "$tww" <<'PY'
import json, sys
def record(path, executable, data_version, ptr=None):
    return {"install_path": path, "executable": executable, "language": "enUS", "last_played": 0,
            "data_version": data_version, "disable_autologin": False, "extra_args": "", "ptr": ptr}
ptr = {"executable": "WoW 11.2.5 PTR - Velkarune.exe", "subfolder": "_ptr_", "version": "11.2.5.63704",
       "last_played": 0, "language": "enUS", "disable_autologin": False, "extra_args": ""}
json.dump({"1": record(sys.argv[2], "Wow.exe", 1),
           "9": record(sys.argv[3], "WoW 11.1.5 - Velkarune.exe", 2, ptr)}, open(sys.argv[1], "w"))
PY
answer_dialogs
# The file manager is a recorder: the folder it was asked to open lands in opened.log.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$work/opened.log" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH VELKARUNE_TEST_OPEN_LOG=$work/opened.log

record_is() { [ "$(record_of 1 "r['$1']")" = "$2" ]; }
settings_shown() { window_shown "$settings_title" "$settings_size"; }
settings_closed() { ! settings_shown; }
# Presses a control of the settings window (or sends a key) and sees the page flash "Saved" (it
# shows for two seconds after the latest save, and logs each).
saved_after() {
  if [ "$1" = key ]; then
    logs_after "[Settings] saved" xdotool key --clearmodifiers "$2" || fail "no Saved flash after: $*"
  else
    logs_after "[Settings] saved" ui "$@" || fail "no Saved flash after: $*"
  fi
}
shot_settings() { shot "$settings_title" "$settings_size" "$1"; }

start_launcher
sign_in
select_game "$game"

# 1. The game runs; settings from the logo menu on General; several games at once.
ui press "$main_title" "push button" "Play" || fail "the located game offers no Play"
ui disabled "$main_title" "push button" "Running" 60 || fail "main's button never read Running"
ui press "$main_title" "combo box" "Velkarune" || fail "no logo menu"
ui press "$main_title" "menu item" "Settings" || fail "no Settings in the logo menu"
wait_for settings_shown || fail "the settings window did not open"
ui wait "$settings_title" "check box" "Allow several games at once" || fail "settings did not open on General"
ui hides "$settings_title" "Saved" 5 || fail "Saved shows before anything was saved"
shot_settings flow-settings-general
saved_after press "$settings_title" "check box" "Allow several games at once"
ui wait "$main_title" "push button" "Play" 10 || fail "main's button did not follow allow-multiple-launches"
wait_for setting_is allow_multiple_launches true || fail "allow_multiple_launches not stored"

# 2. A General list, the autostart pair, the speed limit.
ui press "$settings_title" "combo box" "When a game starts"
# This desktop has no tray host: "to the tray" is named in the close dialog's words.
ui wait "$settings_title" "list item" "Minimize to the taskbar (this desktop has no system tray)" ||
  fail "Settings does not say that \"to the tray\" minimizes to the taskbar here"
ui gone "$settings_title" "list item" "Minimize to system tray" 5 || fail "Settings offers a tray this desktop has not"
saved_after press "$settings_title" "list item" "Minimize the launcher"
wait_for setting_is game_launch_behavior '"minimize"' || fail "game_launch_behavior: $(setting game_launch_behavior)"
autostart=$XDG_CONFIG_HOME/autostart/com.velkarune.launcher.desktop
ui press "$settings_title" "check box" "Start the launcher when I log in"
wait_for test -f "$autostart" || fail "no autostart entry"
saved_after press "$settings_title" "check box" "Start minimized to the system tray"
wait_for setting_is auto_start_minimized true || fail "auto_start_minimized not stored"
wait_for grep -q -- "--minimized" "$autostart" || fail "the autostart entry does not start minimized: $(cat "$autostart")"
saved_after press "$settings_title" "check box" "Start the launcher when I log in"
wait_for bash -c "[ ! -e '$autostart' ]" || fail "the autostart entry stayed"
wait_for setting_is auto_start false || fail "auto_start: $(setting auto_start)"
setting_is auto_start_minimized false || fail "turning auto-start off kept auto_start_minimized $(setting auto_start_minimized)"
ui press "$settings_title" "push button" "Downloads"
ui focus "$settings_title" entry "Download speed limit" || fail "no speed field"
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 "1a2"
saved_after key Tab
wait_for setting_is download_speed_limit_mbps 12 || fail "the speed limit: $(setting download_speed_limit_mbps)"
shot_settings flow-settings-downloads

# 3. The changelog and the diagnostics archive.
ui press "$settings_title" "push button" "Changelog"
ui shows "$settings_title" "Settings window with five tabs" || fail "the stand-in's changelog is not shown"
for text in "Downloads resume after a restart" "Faster start" "2.0.0" "November 2, 2026" "September 14, 2026" NEW FIX IMPROVEMENT "HEADS UP" Current; do
  ui shows "$settings_title" "$text" 5 || fail "the changelog lacks \"$text\""
done
shot_settings flow-settings-changelog
mkdir -p "$HOME/Desktop"
archive=$HOME/Desktop/diagnostics.zip
answer "$archive"
ui press "$settings_title" "push button" "Support"
ui press "$settings_title" "push button" "Export diagnostics" || fail "no export button"
wait_long test -s "$archive" || fail "no archive at $archive"
ui wait "$settings_title" "push button" "Show in folder" 60 || fail "no Show in folder after the export"
python3 -m zipfile -t "$archive" >/dev/null || fail "the archive is not a ZIP"
listing=$(python3 -m zipfile -l "$archive")
grep -q "settings.json" <<<"$listing" || fail "the archive lacks settings.json: $listing"
grep -q '"kind":"save"' "$VELKARUNE_TEST_DIALOG_LOG" || fail "the export asked no save dialog"
shot_settings flow-settings-support
ui press "$settings_title" "push button" "Show in folder"
wait_for grep -qxE "(file://)?$HOME/Desktop/?" "$work/opened.log" || fail "Show in folder opened: $(cat "$work/opened.log" 2>&1)"

# 4. Done closes the window; main answers again (its logo menu opens).
ui press "$settings_title" "push button" "Done"
wait_for settings_closed || fail "Done did not close the settings window"
touch "$folder/standin.stop"
ui press "$main_title" "combo box" "Velkarune" || fail "main did not unlock"
ui wait "$main_title" "menu item" "Settings" 10 || fail "main did not unlock: its logo menu stayed shut"
xdotool key --clearmodifiers Escape

# 5. The game's cog: the Game tab with the game's item open; its fields reach installs.json.
ui press "$main_title" "toggle button" "Settings" || fail "no cog on the game's button"
ui press "$main_title" "menu item" "Game settings" || fail "no Game settings in the cog menu"
wait_for settings_shown || fail "the settings window did not open from the cog"
ui shows "$settings_title" "$folder" || fail "the Game tab does not show the game's folder"
ui wait "$settings_title" entry "Extra launch arguments" 1 2>/dev/null ||
  ui wait "$settings_title" "check box" "Extra launch arguments" || fail "the game's item is not open"
shot_settings flow-settings-game
# Both fields have a "Change" button: the one after the field is pressed.
change_of() {
  ui focus "$settings_title" entry "$1" || fail "no field $1"
  xdotool key --clearmodifiers Tab space
}
answer "$copy"
change_of "Install folder"
wait_for record_is install_path "$copy" || fail "the install folder: $(record_of 1 "r['install_path']")"
answer "$HOME/Elsewhere/WowCustom.exe"
change_of "Executable"
ui shows "$settings_title" "The executable must live inside the install folder." || fail "an executable outside the folder was not refused"
[ "$(record_of 1 "r['executable']")" = Wow.exe ] || fail "the refused executable was stored"
answer "$copy/WowCustom.exe"
change_of "Executable"
wait_for record_is executable WowCustom.exe || fail "the executable: $(record_of 1 "r['executable']")"
ui press "$settings_title" "combo box" "Game language"
ui press "$settings_title" "list item" "French"
wait_for record_is language frFR || fail "the language: $(record_of 1 "r['language']")"
ui press "$settings_title" "check box" "Extra launch arguments"
ui focus "$settings_title" entry "Extra launch arguments" || fail "no arguments field"
xdotool type --delay 20 -- "-console"
xdotool key --clearmodifiers Tab
wait_for record_is extra_args -console || fail "the arguments: $(record_of 1 "r['extra_args']")"
shot_settings flow-settings-game-changed
ui press "$settings_title" "push button" "Done"
wait_for settings_closed || fail "Done did not close the settings window"

# 5b. The PTR edition's cog opens the Game tab on the PTR's item; its auto-login and arguments
#     reach the PTR's part of the record.
select_game "The War Within"
ui press "$main_title" "combo box" "The War Within" || fail "no edition picker"
ui focus "$main_title" "list item" "PTR 11.2.5 (The War Within)" || fail "no PTR in the edition picker"
xdotool key --clearmodifiers Return
ui wait "$main_title" "combo box" "PTR 11.2.5 (The War Within)" || fail "the PTR edition was not chosen"
ui press "$main_title" "toggle button" "Settings" || fail "no cog on the PTR's button"
ui press "$main_title" "menu item" "Game settings"
wait_for settings_shown || fail "the settings window did not open from the PTR's cog"
ui wait "$settings_title" "push button" "Uninstall PTR" || fail "the PTR's item is not open"
ui gone "$settings_title" "push button" "Reset settings" 5 || fail "a live item is open besides the PTR's"
ui shows "$settings_title" "$tww/_ptr_" || fail "the PTR's item does not show its folder"
ptr_is() { [ "$(record_of 9 "r['ptr']['$1']")" = "$2" ]; }
ui press "$settings_title" "check box" "Disable automatic login" || fail "no auto-login box on the PTR"
wait_for ptr_is disable_autologin True || fail "the PTR's auto-login: $(record_of 9 "r['ptr']['disable_autologin']")"
[ "$(record_of 9 "r['disable_autologin']")" = False ] || fail "the PTR's auto-login reached the live record"
ui press "$settings_title" "check box" "Extra launch arguments"
ui focus "$settings_title" entry "Extra launch arguments" || fail "no arguments field on the PTR"
xdotool type --delay 20 -- "-ptr"
xdotool key --clearmodifiers Tab
wait_for ptr_is extra_args -ptr || fail "the PTR's arguments: $(record_of 9 "r['ptr']['extra_args']")"
shot_settings flow-settings-game-ptr

# 6. The window in each language, chosen through General's language list: every tab (the game's
#    item stays open) in a picture flow-settings-<tab>-<locale>.
tables=$(dirname "$0")/../../../web/src/lib/i18n
text_in() { sed -n "s/^    $2: '\(.*\)',\$/\1/p" "$tables/$1.ts" | head -1; }
declare -A native=([en]=English [fr]=Français [es]=Español [ru]=Русский [pt]=Português)
shown_locale=en
for locale in fr es ru pt en; do
  ui press "$settings_title" "push button" "$(text_in "$shown_locale" general_tab)"
  ui press "$settings_title" "combo box" "$(text_in "$shown_locale" language_label)" || fail "no language list in $shown_locale"
  saved_after press "$settings_title" "list item" "${native[$locale]}"
  wait_for setting_is locale "\"$locale\"" || fail "the locale: $(setting locale)"
  shown_locale=$locale
  for tab in general_tab download_tab game_tab changelog_tab support_tab; do
    ui press "$settings_title" "push button" "$(text_in "$locale" "$tab")" || fail "no tab $tab in $locale"
    # A language's first paint of a tab takes a moment: this picture waits until the window is still.
    shot_settle=15 shot "$settings_title" "$settings_size" "flow-settings-${tab%_tab}-$locale"
  done
done
# Reset settings asks first; confirmed, the record goes, the files stay, and main offers Install.
ui press "$settings_title" "push button" "Games"
ui press "$settings_title" "push button" "~Wrath of the Lich King" || fail "no item of $game"
ui press "$settings_title" "push button" "Reset settings" || fail "no Reset settings"
ui shows "$settings_title" "Reset this game's settings?" || fail "no confirmation of the reset"
shot_settings flow-settings-game-reset-confirm
ui press "$settings_title" "push button" "Reset" || fail "no Reset in the confirmation"
wait_for no_record 1 || fail "the reset kept the record"
[ -f "$copy/WowCustom.exe" ] || fail "the reset removed the game's files"
ui gone "$settings_title" "push button" "~Wrath of the Lich King" || fail "the Game tab still lists $game"
ui press "$settings_title" "push button" "Done"
wait_for settings_closed || fail "Done did not close the settings window"
select_game "$game"
ui wait "$main_title" "push button" "Install" 10 || fail "main's game does not offer Install after the reset"
kill -TERM "$pid"
wait_exit

# 7. A start where the country lookup answers Russia: the proxy box is on and locked.
start_service --country RU
start_launcher
reach_main
ui press "$main_title" "combo box" "Velkarune" || fail "no logo menu after the restart"
ui press "$main_title" "menu item" "Settings"
wait_for settings_shown || fail "the settings window did not open after the restart"
ui press "$settings_title" "push button" "Downloads"
ui disabled "$settings_title" "check box" "Enforce Russian Proxy" || fail "the proxy box is not locked in Russia"
ui shows "$settings_title" "Auto-enabled" || fail "no note on the locked proxy box"
shot_settings flow-settings-download-proxy-locked
ui press "$settings_title" "push button" "Done"
wait_for settings_closed || fail "Done did not close the settings window"
kill -TERM "$pid"
wait_exit
echo "launcher settings flow: ok"
