#!/usr/bin/env bash
# The main window's update offer in the real launcher (run through with-desktop.sh): the splash
# page's check finds nothing, the main page's silent check finds a signed release 2.0.2 and offers
# it with its notes; "Later" puts it off and the logo menu's green Update entry reopens it; "Install
# now" downloads it, replaces the executable and restarts into the new build.
# usage: update_offer.sh <launcher> <service-standin> <updater-standin> <artifact folder>
launcher=$1 standin=$2 updater_standin=$3 artifacts=$4
source "$(dirname "$0")/common.sh"
prepare_new_build

unlock_keyring
start_service
# The release is found from the second check on: the splash page's check at start finds nothing,
# the main page's finds the release.
start_updater --published-after 1 2.0.2 "$work/new-build" "$work/new-build.minisig"

remember_session
start_launcher
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "the start did not end in main: $(windows_of "$pid")"
wait_for logged "update offered" || fail "the main page's check found no release"
wait_for logged "[UpdaterModal] shown: available" || fail "the offer did not open"
id=$(window_id "$pid" "${main[@]}")
click() { xdotool mousemove --window "$id" "$1" "$2" click 1; }
shot "${main[@]}" flow-update-offer
# The page takes keys and clicks in the order they were made, so only the offer's opening, which
# comes from the page itself, is waited for.
xdotool key Return                # "Later", which holds the focus when the offer opens
click 85 40                       # the logo: its menu
shot "${main[@]}" flow-logo-menu-update
click 140 300                     # the green Update entry reopens the offer
wait_for logged "[UpdaterModal] shown: available" 2 || fail "the menu's Update entry did not reopen the offer"
xdotool key Tab Return            # "Install now"
wait_for test -s "$work/restarted" || fail "the restarted build never ran"
cmp -s "$work/new-build" "$launcher" || fail "the executable is not the new build"
[ "$(grep -c "checking for an update" "$work/launcher.log")" = 2 ] || fail "the offer was checked again instead of reopened"
wait_exit
[ "$status" = 0 ] || fail "the launcher process did not end with the restarted build (status $status)"
echo "launcher update offer: ok"
