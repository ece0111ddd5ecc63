# Shared by the launcher's GUI scripts (sourced; run through tests/integration/shell/with-desktop.sh):
# a fresh home with its own data folder, the service and update stand-ins on 127.0.0.1, the
# launcher started in the background, queries of its windows over X, its pages read and pressed
# through the accessibility tree (page_ui.py), signing in, pictures and the stored settings.
# Needs: $launcher, $standin (paths), $updater_standin for start_updater, $artifacts for shot;
# sets $work, $data, $pid.
set -euo pipefail
work=$(mktemp -d)
pids_to_end=()
cleanup() {
  for p in "${pids_to_end[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
data=$XDG_DATA_HOME/com.velkarune.launcher
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$data" && chmod 700 "$XDG_RUNTIME_DIR"
# The pictures' folder, where the script names one.
if [ -n "${artifacts:-}" ]; then mkdir -p "$artifacts"; fi
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/launcher.log" ] && tail -30 "$work/launcher.log" >&2
  exit 1
}

# Waits until the command succeeds; false after WAIT_BOUND seconds (default 60: the bound only
# keeps a broken run from hanging, a loaded 2-core box must never reach it).
wait_for() {
  local end=$((SECONDS + ${WAIT_BOUND:-60}))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
# wait_for with twice the bound, for downloads and starts on a loaded box.
wait_long() { WAIT_BOUND=$((2 * ${WAIT_BOUND:-60})) wait_for "$@"; }

# The launcher's pages through the accessibility tree: page_ui.py's commands (its usage).
ui() { "$(dirname "${BASH_SOURCE[0]}")/page_ui.py" "$@"; }
# Login and main share their title; the size tells them apart.
main_title="Velkarune Launcher"
main_size=1200x800
main=("$main_title" "$main_size")
login=("$main_title" 720x620)

# True once the launcher's log holds the text at least n times (default 1). The pages' console
# reaches that log (VELKARUNE_WEBVIEW_CONSOLE), so a page saying it is ready counts too.
logged() { [ "$(grep -cF -- "$1" "$work/launcher.log" 2>/dev/null)" -ge "${2:-1}" ]; }
export VELKARUNE_WEBVIEW_CONSOLE=1

# The number of lines of the launcher's log that hold the text.
log_count() { grep -cF -- "$1" "$work/launcher.log" 2>/dev/null || true; }
more_logged() { [ "$(log_count "$1")" -gt "$2" ]; }
# Runs the command, then waits (bounded) for one more log line with the text. For what shows only a
# few seconds (a toast, the settings' "Saved"): its page logs it as it shows, and the line stays.
logs_after() {
  local text=$1 before
  shift
  before=$(log_count "$text")
  "$@" || return 1
  wait_for more_logged "$text" "$before"
}

# shot <title> <size> <name>: a picture of that window of the launcher in $artifacts/<name>.png once
# it stopped changing: two grabs in a row differ in fewer pixels than a blinking caret has. After
# shot_settle seconds without that, the last grab: a picture, not a check. A flow whose pages move
# while pictured (bars, running games) sets shot_settle=0: the picture as the window is now.
shot_settle=15
shot() {
  local id
  id=$(window_id "$pid" "$1" "$2")
  [ -n "$id" ] || fail "no window $1 $2 to picture as $3: $(windows_of "$pid")"
  stable_shot "$artifacts/$3.png" 0 import -window "$id"
}

# stable_shot <out> <least colours> <grab command...>: the grab command, given a file name, takes
# the picture; it counts as still once two grabs in a row barely differ and it has more than the
# least colours (a page not yet painted is its background's few).
stable_shot() {
  local out=$1 least=$2 end=$((SECONDS + shot_settle)) changed colours
  shift 2
  "$@" "$work/grab-a.png" 2>/dev/null || fail "no screenshot $out"
  while [ "$SECONDS" -lt "$end" ]; do
    sleep 0.2
    "$@" "$work/grab-b.png" 2>/dev/null || fail "no screenshot $out"
    changed=$(compare -metric AE "$work/grab-a.png" "$work/grab-b.png" null: 2>&1 || true)
    colours=$(identify -format %k "$work/grab-b.png" 2>/dev/null || echo 0)
    mv "$work/grab-b.png" "$work/grab-a.png"
    [[ $changed =~ ^[0-9.e+]+$ ]] && [ "$colours" -gt "$least" ] && awk -v n="$changed" 'BEGIN { exit !(n < 100) }' && break
  done
  mv "$work/grab-a.png" "$out"
}

# The service stand-in (its options, such as --country RU, passed on): every service address of the
# launcher points at it.
start_service() {
  "$standin" "$@" > "$work/standin.out" 2>&1 &
  pids_to_end+=($!)
  wait_for grep -q "VELKARUNE_API_URL=" "$work/standin.out" || fail "the service stand-in did not start"
  local line
  line=$(grep "VELKARUNE_API_URL=" "$work/standin.out")
  export VELKARUNE_API_URL=$(sed 's/.*VELKARUNE_API_URL=\([^ ]*\).*/\1/' <<<"$line")
  export VELKARUNE_GEO_URL=$(sed 's/.*VELKARUNE_GEO_URL=\([^ ]*\).*/\1/' <<<"$line")
  export VELKARUNE_UPDATER_ENDPOINT=$(sed 's/.*VELKARUNE_UPDATER_ENDPOINT=\([^ ]*\).*/\1/' <<<"$line")
  export VELKARUNE_CAPTCHA_ORIGIN=$(sed 's/.*VELKARUNE_CAPTCHA_ORIGIN=\([^ ]*\).*/\1/' <<<"$line")
  export VELKARUNE_DIAGNOSTICS_PROBE_URL=$(sed 's/.*VELKARUNE_DIAGNOSTICS_PROBE_URL=\([^ ]*\).*/\1/' <<<"$line")
  export VELKARUNE_NEWS_BASE_URL=$(sed 's/.*VELKARUNE_NEWS_BASE_URL=\([^ ]*\).*/\1/' <<<"$line")
}

# The update stand-in (tests/fakes/updater; its arguments passed on: none for "no release", else
# the release it publishes) as the launcher's update endpoint.
start_updater() {
  "$updater_standin" "$@" > "$work/updates.out" 2>&1 &
  pids_to_end+=($!)
  wait_for grep -qs "^port " "$work/updates.out" || fail "the update stand-in did not start: $(cat "$work/updates.out")"
  export VELKARUNE_UPDATER_ENDPOINT="http://127.0.0.1:$(awk '/^port / {print $2}' "$work/updates.out")/launcher/latest"
}

# A copy of the launcher in a folder of its own ($launcher from then on) and a new build for it
# ($work/new-build and its signature): a script that records its arguments in $work/restarted,
# signed as 2.0.2 for this platform by the release tooling (scripts/sign-release) with a fresh
# minisign key that the launcher trusts.
prepare_new_build() {
  mkdir -p "$work/app" "$work/keys"
  cp "$launcher" "$work/app/VelkaruneLauncher"
  launcher=$work/app/VelkaruneLauncher
  printf '#!/bin/sh\necho "new build ran with: $*" > "%s/restarted"\n' "$work" > "$work/new-build"
  minisign -G -W -p "$work/keys/key.pub" -s "$work/keys/key.sec" >/dev/null
  "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/sign-release" "$work/keys/key.sec" "$work/new-build" 2.0.2 >/dev/null
  export VELKARUNE_UPDATER_PUBKEY=$(base64 -w0 "$work/keys/key.pub")
}

# The Secret Service of this session (gnome-keyring, unlocked): a remembered session's token lives there.
unlock_keyring() {
  printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || fail "gnome-keyring did not start"
}
# A remembered session whose token the service stand-in accepts: the start goes to main.
remember_session() {
  printf '{"email":"player@example.com","remember_me":true,"service_flags":0}\n' > "$data/auth.json"
  printf 'standin-remembered' | secret-tool store --label="session_token.Velkarune" \
    xdg:schema com.velkarune.launcher.Credential service Velkarune account session_token ||
    fail "could not store the session token"
}

# The value of a key of settings.json ("" when absent), as JSON; setting_is compares it whole.
setting() {
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(json.dumps(d[sys.argv[2]]) if sys.argv[2] in d else "")' \
    "$data/settings.json" "$1" 2>/dev/null || true
}
setting_is() { [ "$(setting "$1")" = "$2" ]; }

# From answer_dialogs on, each dialog of the dialog test double answers the path last given to
# answer, and is noted in $work/dialogs.log.
answer_dialogs() { export VELKARUNE_TEST_DIALOG=@$work/answer VELKARUNE_TEST_DIALOG_LOG=$work/dialogs.log; }
answer() { printf '%s\n' "$1" > "$work/answer"; }

# Holds the splash page's hand-over (a test-build hook) until release_splash_handoff: the start
# windows stay as the start made them, whatever the page's own time limits.
hold_splash_handoff() { export VELKARUNE_TEST_SPLASH_GATE=$work/splash-gate; }
release_splash_handoff() { touch "$work/splash-gate"; }

# A profile in which closing "main" goes to the tray at once (the close dialog answered before).
store_close_to_tray() {
  printf '{"close_behavior":"minimize_to_tray","dismissed_close_dialog":true}\n' > "$data/settings.json"
}

start_launcher() {
  "$launcher" "$@" > "$work/launcher.log" 2>&1 &
  pid=$!
  pids_to_end+=($pid)
}

# Only one window of the process is left, this one (title, size), and nothing else of the start.
only_window() { [ "$(titles_of "$pid")" = "$1|$2" ]; }

# Starts the launcher and waits until its start ends in that window (title, size): mapped, focused
# and alone.
boot() {
  start_launcher
  wait_for mapped_and_focused "$pid" "$@" || fail "the start did not end in $* : $(windows_of "$pid")"
  wait_for only_window "$@" || fail "windows left after the start: $(windows_of "$pid")"
}

# SIGTERM; the launcher must end with 0 within the wait's bound.
stop_launcher() {
  kill -TERM "$pid"
  wait_exit
  [ "$status" = 0 ] || fail "the launcher exited $status on SIGTERM"
}

# A field of a page takes the text as a player types it: the accessibility tree gives the field the
# focus, then the X server's keys. The Wayland flows type through the compositor (wayland_common.sh).
type_into() {
  ui focus "$main_title" "$1" "$2" 60 || fail "no $2 field"
  xdotool type --delay 10 "$3"
  ui holds "$main_title" "$1" "$2" "$3" || fail "the $2 field did not take what was typed"
}
# Presses the control (role, name) and waits until the condition (a command line) holds.
# Presses the control (role, name) until the condition holds, three times at most: the key that
# presses it may be lost while the page hands the focus around (the CAPTCHA frame takes it back on
# a loaded machine), over X as in a compositor.
press_until() {
  local condition=$1 try
  shift
  for try in 1 2 3; do
    ui press "$main_title" "$@" || return 1
    WAIT_BOUND=15 wait_for eval "$condition" && return 0
  done
  return 1
}
# What shows that "Sign in" was pressed: the launcher sent one more sign-in to the service.
sign_in_pressed() { more_logged "AuthentificateLauncher" "$sign_ins_before"; }

# Signs in on the login page as a player would, against the service stand-in, whose CAPTCHA stub
# hands over a token: e-mail, password, the stub's "verify", then "Sign in"; "stay signed in" left
# as the page starts it (ticked: pressing it would sign out at the next start). With a name, a
# picture of the filled form goes to the artefacts under it.
sign_in_on_page() {
  local filled=${1:-} tokens
  tokens=$(log_count "captcha-stub: token handed over")
  wait_for logged "captcha-stub: rendered" || fail "the login page did not draw its form"
  type_into entry Email "player@example.com"
  type_into "password text" Password "hunter22"
  ui wait "$main_title" "check box" "Stay signed in" || fail "no stay-signed-in box"
  [ -z "$filled" ] || shot "${login[@]}" "$filled"
  # The stub's button is in the CAPTCHA frame, which the page's accessibility tree holds too. A
  # loaded box has let the key of the press go before the frame took the focus: the button, still
  # "verify" then, is pressed again.
  local presses=0
  until more_logged "captcha-stub: token handed over" "$tokens"; do
    [ "$presses" -lt 4 ] || fail "the CAPTCHA stub's verify was not pressed"
    presses=$((presses + 1))
    ui press "$main_title" "push button" verify || fail "no CAPTCHA stub's verify button"
    WAIT_BOUND=15 wait_for more_logged "captcha-stub: token handed over" "$tokens" || true
  done
  sign_ins_before=$(log_count "AuthentificateLauncher")
  press_until sign_in_pressed "push button" "Sign in" || fail "Sign in stayed disabled or sent nothing"
}

# The titles of the process's windows that exist (mapped or not), one per line.
titles_of() { windows_of "$1" | cut -d'|' -f2,3 | sort; }

# One line per window of the process: "<id>|<title>|<width>x<height>|<map state>".
windows_of() {
  local id info title width height state
  for id in $(xdotool search --all --pid "$1" --name '.' 2>/dev/null); do
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    title=$(sed -n 's/^xwininfo: Window id: [^ ]* "\(.*\)"$/\1/p' <<<"$info")
    width=$(awk '/  Width:/ {print $2}' <<<"$info")
    height=$(awk '/  Height:/ {print $2}' <<<"$info")
    state=$(awk '/Map State:/ {print $3}' <<<"$info")
    echo "$id|$title|${width}x$height|$state"
  done | grep -v '|com.velkarune.launcher|'  # GTK's own unmapped client-leader window, titled with the program name
}

# The id of the process's window with this title and size (e.g. "Velkarune Launcher" 1200x800).
window_id() { windows_of "$1" | awk -F'|' -v t="$2" -v s="$3" '$2 == t && $3 == s {print $1; exit}'; }

# True when that window is mapped and is the window manager's active window.
mapped_and_focused() {
  local id
  id=$(window_id "$1" "$2" "$3")
  [ -n "$id" ] || return 1
  xwininfo -id "$id" | grep -q "Map State: IsViewable" || return 1
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$id" ]
}

# True when that window is mapped, active and holds the keyboard: the window manager's own key
# binding (openbox: Alt+F4 closes the focused window) reaches it only then.
holds_keyboard() {
  local id
  mapped_and_focused "$@" || return 1
  id=$(window_id "$1" "$2" "$3")
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$id" ]
}

# The window manager's close of that window (Alt+F4), once the window holds the keyboard.
close_by_window_manager() {
  wait_for holds_keyboard "$@" || fail "the window $2 $3 never held the keyboard: $(windows_of "$1")"
  xdotool key --clearmodifiers alt+F4
}

is_unmapped() {
  local id
  id=$(window_id "$1" "$2" "$3")
  [ -n "$id" ] && xwininfo -id "$id" | grep -q "Map State: IsUnMapped"
}

# Waits (bounded) for the launcher to end; sets $status to its exit status ("still running" if not).
wait_exit() {
  status="still running"
  wait_for bash -c "! kill -0 $pid 2>/dev/null" || return 0
  status=0
  wait "$pid" || status=$?
}
