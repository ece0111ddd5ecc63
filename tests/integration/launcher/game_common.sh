# Shared by the flows of the game pages (sourced after common.sh): the content stand-in with the
# test catalogue's games, signing in through the login page, and the pages read and pressed through
# the accessibility tree (page_ui.py) instead of screen positions.
# Needs: $build (the build folder, for the stand-ins and the generated games), $artifacts.
ui() { "$(dirname "${BASH_SOURCE[0]}")/page_ui.py" "$@"; }
# No key repeat: on a loaded box a late key release would type a letter twice.
xset r off 2>/dev/null || true
main_title="Velkarune Launcher"
install_title="Install game"
main_size=1200x800

# The agent's RPC port: one that is free now, not the default another launcher may hold.
VELKARUNE_AGENT_RPC_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export VELKARUNE_AGENT_RPC_PORT

# The content stand-in (at rate bytes per second; 0 for no limit), the stand-in game as Wine.
start_content() {
  source "$(dirname "${BASH_SOURCE[0]}")/../../fakes/catalog/test-profile.sh"
  start_test_profile "$build" "$work" "${1:-0}" "${@:2}" || fail "the content stand-in did not start"
  pids_to_end+=($content_pid)
}

# Signs in through the login page (any e-mail and password do with the service stand-in), staying
# signed in so that a restart goes straight to main, and waits for main's game list.
sign_in() {
  printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || fail "gnome-keyring did not start"
  # Keys reach the page on their own way, after the focus moved: each field is filled before the next.
  ui focus "$main_title" entry Email 60 || fail "no login page"
  xdotool type --delay 10 "player@example.com"
  ui holds "$main_title" entry Email "player@example.com" || fail "the e-mail was not typed into its field"
  ui focus "$main_title" "password text" Password || fail "no password field"
  xdotool type --delay 10 "hunter22"
  ui holds "$main_title" "password text" Password "hunter22" || fail "the password was not typed into its field"
  # "Stay signed in" is ticked from the start: pressing it would sign out at the next start.
  ui wait "$main_title" "check box" "Stay signed in" || fail "no stay-signed-in box"
  ui press "$main_title" "push button" verify || fail "no CAPTCHA stub"
  ui press "$main_title" "push button" "Sign in" || fail "Sign in stayed disabled"
  ui wait "$main_title" "push button" "The War Within" 60 || fail "main did not show its game list"
}

# wait_for with a longer bound (about two minutes), for downloads on a loaded box.
wait_long() {
  local _
  for _ in $(seq 1 1200); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# After a start: main straight away when the session was kept, else through the login page.
reach_main() {
  local _
  for _ in $(seq 1 600); do
    ui wait "$main_title" "push button" "The War Within" 0 2>/dev/null && return 0
    if ui wait "$main_title" entry Email 0 2>/dev/null; then
      sign_in
      return 0
    fi
    sleep 0.1
  done
  fail "the start reached neither main nor the login page"
}

# A picture of a window of the launcher as it is now (a record, not a check).
shot() {
  local id
  id=$(window_id "$pid" "$1" "$2")
  [ -n "$id" ] && import -window "$id" "$artifacts/$3.png" 2>/dev/null || echo "no screenshot $3" >&2
}

# The value of a game's record in installs.json (a Python expression on the record `r`), or "".
record_of() {
  /usr/bin/python3 - "$data/installs.json" "$1" "$2" <<'PY' 2>/dev/null || true
import json, sys
try:
    r = json.load(open(sys.argv[1])).get(sys.argv[2])
except Exception:
    r = None
print('' if r is None else eval(sys.argv[3]))
PY
}

# True while the window with that title and size is mapped.
window_shown() {
  local id
  id=$(window_id "$pid" "$1" "$2")
  [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"
}

# The first "<done> / <total>" size text the main window shows, such as "1.2 MB / 6.6 MB".
card_sizes() { ui dump "$main_title" | grep -o '[0-9.]* [KMG]\?B / [0-9.]* [KMG]\?B' | head -1; }

# Shows a game's page: its entry in the game bar (the featured and the installed games), else its
# card on the home page.
select_game() {
  if ui wait "$main_title" "push button" "$1" 1 2>/dev/null; then
    ui press "$main_title" "push button" "$1"
  else
    ui press "$main_title" "push button" "Games" && ui press "$main_title" "push button" "~$1 $1 Patch"
  fi || fail "no way to the page of $1"
  ui wait "$main_title" heading "${1^^}" || fail "the page of $1 did not show"
}
