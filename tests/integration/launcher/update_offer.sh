#!/usr/bin/env bash
# The main window's update offer in the real launcher (run through with-desktop.sh): the splash
# page's check finds nothing, the main page's silent check finds a signed release 2.0.2 and offers
# it with its notes; "Later" puts it off and the logo menu's green Update entry reopens it; "Install
# now" downloads it, replaces the executable and restarts into the new build.
# usage: update_offer.sh <launcher> <service-standin> <updater-standin> <artifact folder>
launcher=$1 standin=$2 updater_standin=$3 artifacts=$4
source "$(dirname "$0")/common.sh"
mkdir -p "$artifacts" "$work/app" "$work/keys"
main=("Velkarune Launcher" 1200x800)

cp "$launcher" "$work/app/VelkaruneLauncher"
launcher=$work/app/VelkaruneLauncher
printf '#!/bin/sh\necho "new build ran with: $*" > "%s/restarted"\n' "$work" > "$work/new-build"
minisign -G -W -p "$work/keys/key.pub" -s "$work/keys/key.sec" >/dev/null
minisign -S -s "$work/keys/key.sec" -m "$work/new-build" -x "$work/new-build.minisig" >/dev/null
export VELKARUNE_UPDATER_PUBKEY=$(base64 -w0 "$work/keys/key.pub")

printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || fail "gnome-keyring did not start"
start_service
"$updater_standin" 2.0.2 "$work/new-build" "$work/new-build.minisig" > "$work/release.out" 2>&1 &
pids_to_end+=($!)
wait_for grep -q "^port " "$work/release.out" || fail "the update stand-in did not start"
"$(dirname "$0")/update_switch.py" "http://127.0.0.1:$(awk '/^port / {print $2}' "$work/release.out")/launcher/latest" \
  > "$work/switch.out" 2>&1 &
pids_to_end+=($!)
wait_for grep -q "^port " "$work/switch.out" || fail "the update switch did not start"
export VELKARUNE_UPDATER_ENDPOINT="http://127.0.0.1:$(awk '/^port / {print $2}' "$work/switch.out")/launcher/latest"

# A remembered session: the start goes to main.
printf '{"email":"player@example.com","remember_me":true,"service_flags":0}\n' > "$data/auth.json"
printf 'standin-remembered' | secret-tool store --label="session_token.Velkarune" \
  xdg:schema com.velkarune.launcher.Credential service Velkarune account session_token ||
  fail "could not store the session token"
start_launcher
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "the start did not end in main: $(windows_of "$pid")"
wait_for logged "update offered" || fail "the main page's check found no release"
wait_for logged "[UpdaterModal] shown: available" || fail "the offer did not open"
id=$(window_id "$pid" "${main[@]}")
shot() { shot_of "$id" "$artifacts/$1.png"; }
click() { xdotool mousemove --window "$id" "$1" "$2" click 1; }
shot flow-update-offer
# The page takes keys and clicks in the order they were made, so only the offer's opening, which
# comes from the page itself, is waited for.
xdotool key Return                # "Later", which holds the focus when the offer opens
click 85 40                       # the logo: its menu
shot flow-logo-menu-update
click 140 300                     # the green Update entry reopens the offer
wait_for logged "[UpdaterModal] shown: available" 2 || fail "the menu's Update entry did not reopen the offer"
xdotool key Tab Return            # "Install now"
wait_for test -s "$work/restarted" || fail "the restarted build never ran"
cmp -s "$work/new-build" "$launcher" || fail "the executable is not the new build"
[ "$(grep -c "checking for an update" "$work/launcher.log")" = 2 ] || fail "the offer was checked again instead of reopened"
wait_exit
[ "$status" = 0 ] || fail "the launcher process did not end with the restarted build (status $status)"
echo "launcher update offer: ok"
