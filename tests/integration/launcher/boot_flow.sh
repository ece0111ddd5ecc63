#!/usr/bin/env bash
# The boot flow of the real launcher (run through with-desktop.sh): the splash page's update check
# finds no release and hands over; without a remembered session "login" is shown and focused, with
# one "main" is; in both cases the splash and the hidden child windows are closed. Screenshots of
# the shown windows go to the artefact folder.
# usage: boot_flow.sh <launcher> <service-standin> <artifact folder>
launcher=$1 standin=$2 artifacts=$3
source "$(dirname "$0")/common.sh"

unlock_keyring
start_service

# The start ends in that window, alone, after the splash page's check found no release.
boot_through_splash() {
  boot "$@"
  grep -q "handoff: no-update" "$work/launcher.log" || fail "the splash page did not hand over after its check"
}

# 1. No remembered session: "login".
boot_through_splash "${login[@]}"
grep -q "splash_done: session restore.*restored.*false" "$work/launcher.log" || fail "no restore line with restored=false"
shot "${login[@]}" boot-login
stop_launcher

# 2. A remembered session whose token the service accepts: "main", no "login".
remember_session
boot_through_splash "${main[@]}"
grep -q "splash_done: session restore.*restored.*true" "$work/launcher.log" || fail "no restore line with restored=true"
shot "${main[@]}" boot-main
stop_launcher
echo "launcher boot flow: ok"
