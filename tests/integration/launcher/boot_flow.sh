#!/usr/bin/env bash
# The boot flow of the real launcher (run through with-desktop.sh): the splash page's update check
# finds no release and hands over; without a remembered session "login" is shown and focused, with
# one "main" is; in both cases the splash and the hidden child windows are closed. Screenshots of
# the shown windows go to the artefact folder.
# usage: boot_flow.sh <launcher> <service-standin> <artifact folder>
launcher=$1 standin=$2 artifacts=$3
source "$(dirname "$0")/common.sh"
mkdir -p "$artifacts"
main=("Velkarune Launcher" 1200x800)
login=("Velkarune Launcher" 720x620)

# The Secret Service of this private session: the remembered session's token lives there.
printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || fail "gnome-keyring did not start"
start_service

boot() {
  start_launcher
  wait_for mapped_and_focused "$pid" "$@" || fail "the boot flow did not end in $* : $(windows_of "$pid")"
  wait_for only_window "$@" || fail "windows left after the boot flow: $(windows_of "$pid")"
  grep -q "handoff: no-update" "$work/launcher.log" || fail "the splash page did not hand over after its check"
}

# 1. No remembered session: "login".
boot "${login[@]}"
grep -q "splash_done: session restore.*restored.*false" "$work/launcher.log" || fail "no restore line with restored=false"
import -window "$(window_id "$pid" "${login[@]}")" "$artifacts/boot-login.png"
stop_launcher

# 2. A remembered session whose token the service accepts: "main", no "login".
printf '{"email":"player@example.com","remember_me":true,"service_flags":0}\n' > "$data/auth.json"
printf 'standin-remembered' | secret-tool store --label="session_token.Velkarune" \
  xdg:schema com.velkarune.launcher.Credential service Velkarune account session_token ||
  fail "could not store the session token"
boot "${main[@]}"
grep -q "splash_done: session restore.*restored.*true" "$work/launcher.log" || fail "no restore line with restored=true"
import -window "$(window_id "$pid" "${main[@]}")" "$artifacts/boot-main.png"
stop_launcher
echo "launcher boot flow: ok"
