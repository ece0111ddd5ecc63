# Shared by the flows of the game pages (sourced after common.sh): the content stand-in with the
# test catalogue's games, signing in to main's game list, and the games' records.
# Needs: $build (the build folder, for the stand-ins and the generated games), $artifacts.
# No key repeat: on a loaded box a late key release would type a letter twice.
xset r off 2>/dev/null || true
install_title="Install game"
# The game pages move while they are pictured (bars, running games): a picture as the window is now.
shot_settle=0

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
  unlock_keyring
  sign_in_on_page
  ui wait "$main_title" "push button" "The War Within" 60 || fail "main did not show its game list"
}

# After a start: main straight away when the session was kept, else through the login page.
main_shown() { ui wait "$main_title" "push button" "The War Within" 0 2>/dev/null; }
main_or_login_shown() { main_shown || ui wait "$main_title" entry Email 0 2>/dev/null; }
reach_main() {
  wait_long main_or_login_shown || fail "the start reached neither main nor the login page"
  main_shown || sign_in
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
# Whether installs.json holds a record of the game (its id).
has_record() { [ -n "$(record_of "$1" "r['install_path']")" ]; }
no_record() { ! has_record "$1"; }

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
