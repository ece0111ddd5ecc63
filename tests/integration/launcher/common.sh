# Shared by the launcher's GUI scripts (sourced; run through tests/integration/shell/with-desktop.sh):
# a fresh home with its own data folder, the service stand-in on 127.0.0.1, the launcher started in
# the background, and queries of its windows over X.
# Needs: $launcher, $standin (paths); sets $work, $data, $pid.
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

# A picture of the window once it stopped changing: two grabs in a row differ in fewer pixels than
# a blinking caret has. After 15 s without that, the last grab: a picture, not a check.
shot_of() {
  local id=$1 out=$2 end=$((SECONDS + 15)) changed
  import -window "$id" "$work/grab-a.png" 2>/dev/null || fail "no screenshot $out"
  while [ "$SECONDS" -lt "$end" ]; do
    sleep 0.2
    import -window "$id" "$work/grab-b.png" 2>/dev/null || fail "no screenshot $out"
    changed=$(compare -metric AE "$work/grab-a.png" "$work/grab-b.png" null: 2>&1 || true)
    mv "$work/grab-b.png" "$work/grab-a.png"
    [[ $changed =~ ^[0-9.e+]+$ ]] && awk -v n="$changed" 'BEGIN { exit !(n < 100) }' && break
  done
  mv "$work/grab-a.png" "$out"
}

# The service stand-in (its options, such as --country RU, passed on): the launcher's service and
# geolocation addresses point at it.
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
}

# The launcher's update checks go to a local endpoint that answers "no release" at once.
serve_update_checks() {
  "$(dirname "${BASH_SOURCE[0]}")/update_endpoint.py" > "$work/updates.out" &
  pids_to_end+=($!)
  wait_for grep -qs "^port " "$work/updates.out" || fail "the update endpoint did not start"
  export VELKARUNE_UPDATER_ENDPOINT="http://127.0.0.1:$(awk '/^port / {print $2}' "$work/updates.out")/launcher/latest"
}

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

# Signs in through the login window (its X id) as a player would, against the service stand-in,
# whose CAPTCHA stub hands over a token: e-mail, password, the stub's "verify", then "Sign in";
# every step by keyboard after the first click into the e-mail field, "stay signed in" left as the
# page starts it (ticked). The form is up once the CAPTCHA stub drew its button. With a file name,
# a picture of the filled form goes there.
sign_in_on_page() {
  local id=$1 filled=${2:-} before
  before=$(log_count "captcha-stub: token handed over")
  wait_for logged "captcha-stub: rendered" || fail "the login page did not draw its form"
  xdotool mousemove --window "$id" 523 190 click 1
  # The view may hand keys over before a click that is still on its way: type once the field has it.
  wait_for logged "captcha-stub: focus input[email]" || fail "the click did not reach the e-mail field"
  xdotool type --delay 15 "player@example.com"
  xdotool key Tab && xdotool type --delay 15 "hunter22"
  wait_for logged "captcha-stub: e-mail " || fail "the e-mail field was not left"
  logged "captcha-stub: e-mail player@example.com" || fail "the e-mail was typed wrong: $(grep "captcha-stub: e-mail" "$work/launcher.log")"
  [ -z "$filled" ] || shot_of "$id" "$filled"
  xdotool key Tab Tab Tab space   # stay-signed-in box, forgot-password link, the stub's "verify"
  wait_for more_logged "captcha-stub: token handed over" "$before" || fail "the CAPTCHA stub's verify was not pressed"
  xdotool key Tab Return          # "Sign in", enabled once the token is held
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
  done | grep -v '|velkarune-launcher|'  # GTK's own unmapped client-leader window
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
