#!/usr/bin/env bash
# Signing in with "stay signed in" in the real launcher (run through with-desktop.sh) where the
# desktop has no working Secret Service: the launcher and the stand-ins run on a session bus of
# their own that starts nothing on demand (bare-session.conf), so nothing answers as the Secret
# Service unless a stand-in does.
#  1. No Secret Service: the player lands on main all the same and is told that the session will
#     not be remembered; the store's text is logged at WARN; the next start shows login.
#  2. A keyring prompt that never completes, with a short bound: the sign-in answers its timeout
#     error and the login window stays, alone (the page's text for it: login.e2e.ts).
#  3. The same prompt, and a Secret Service that never replies, with the usual bound: SIGTERM while
#     the call is held ends the launcher at once, with 0.
# Screenshots go to the artefact folder.
# usage: keyring_flow.sh <launcher> <service-standin> <secret-service-standin> <bare-session.conf> <artifact folder>
launcher=$1 standin=$2 secrets=$3 bus_config=$4 artifacts=$5
source "$(dirname "$0")/common.sh"

dbus-daemon --config-file="$bus_config" --nofork --print-address=3 3>"$work/bus.address" 2>"$work/bus.log" &
pids_to_end+=($!)
wait_for grep -q . "$work/bus.address" || fail "the bare session bus did not start: $(cat "$work/bus.log")"
# The pages are read through the accessibility bus, which the bare bus would not start: the
# desktop's own session bus starts it, and its address goes to the launcher and page_ui.py.
AT_SPI_BUS_ADDRESS=$(dbus-send --session --dest=org.a11y.Bus --print-reply=literal /org/a11y/bus org.a11y.Bus.GetAddress) ||
  fail "no accessibility bus on the desktop's session bus"
export AT_SPI_BUS_ADDRESS=${AT_SPI_BUS_ADDRESS//[[:space:]]/}
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
start_service

# A stand-in of the Secret Service in that mode, until stop_secrets.
start_secrets() {
  "$secrets" "$1" > "$work/secrets.out" 2>&1 &
  secrets_pid=$!
  pids_to_end+=($secrets_pid)
  wait_for grep -q "^ready" "$work/secrets.out" || fail "the Secret Service stand-in did not start: $(cat "$work/secrets.out")"
}
stop_secrets() { kill "$secrets_pid"; wait "$secrets_pid" 2>/dev/null || true; }

# 1. No Secret Service at all.
boot "${login[@]}"
sign_in_on_page
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "signing in did not show main: $(windows_of "$pid")"
wait_for only_window "${main[@]}" || fail "login stayed after signing in: $(windows_of "$pid")"
wait_for logged "[Toast] shown: You are signed in, but this session will not be remembered" ||
  fail "main did not say that the session will not be remembered"
grep "WARN" "$work/launcher.log" | grep "cannot store the session token" | grep -q "org.freedesktop.secrets" ||
  fail "no WARN line with the store's own text"
! grep -rqs "standin-[0-9a-f]\{8\}" "$work/launcher.log" "$data" || fail "the session token was written out"
shot "${main[@]}" keyring-none-main
stop_launcher

boot "${login[@]}"
grep -q "splash_done: session restore.*restored.*false" "$work/launcher.log" || fail "the next start restored a session"
stop_launcher

# 2. A prompt that never completes, and a bound of 3 s: the timeout error, on the login page.
start_secrets --prompt-never-completes
export VELKARUNE_KEYRING_TIMEOUT=3
boot "${login[@]}"
sign_in_on_page
wait_for grep -q "Secret.Prompt.Prompt" "$work/secrets.out" || fail "the sign-in never reached the keyring's prompt"
wait_for logged "keyring_timeout" || fail "the sign-in did not answer the timeout"
grep "WARN" "$work/launcher.log" | grep "login failed" | grep -q "did not answer within 3 s: keyring_timeout" ||
  fail "no WARN line for the failed login"
only_window "${login[@]}" || fail "the timeout did not leave the login window alone: $(windows_of "$pid")"
shot "${login[@]}" keyring-timeout-login
stop_launcher
unset VELKARUNE_KEYRING_TIMEOUT

# 3. SIGTERM while the call is held, under the usual bound (two minutes): the exit does not wait.
held_call_exit() {
  # A service that never replies holds the start's session restore until D-Bus gives up on its calls
  # (twice its 25 s) or the keyring's bound passes: that, not the usual minute, bounds this start.
  WAIT_BOUND=150 boot "${login[@]}"
  sign_in_on_page
  wait_for grep -q "$1" "$work/secrets.out" || fail "the sign-in never reached the stand-in's $1"
  kill -0 "$pid" 2>/dev/null || fail "the launcher ended while the call was held"
  # The bound of the wait is what promptly means here: far below the keyring's.
  WAIT_BOUND=20 stop_launcher
}
held_call_exit "Secret.Prompt.Prompt"
stop_secrets
start_secrets --never-replies
held_call_exit "^call "
stop_secrets
echo "launcher keyring flow: ok"
