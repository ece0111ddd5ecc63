#!/usr/bin/env bash
# The real launcher on stock GNOME Shell (run through tests/integration/shell/with-gnome.sh: the
# shell headless on a virtual monitor, Wayland, no tray host), one flow per call:
#   boot           login, then after signing in main: each the size of its page alone (one title
#                  bar, the page's own: neither GTK nor the shell adds one), matched by the shell to
#                  the launcher's desktop entry (its name and icon); pictures of both
#   child_windows  the settings window: transient for main, centred over it, and main still takes
#                  the focus back while it is open (no modal window in the way of main's dialogs)
#   taskbar        closed with no tray host, main goes to the taskbar (minimized, still there); a
#                  second start as the dash makes it (the shell launches the entry with a startup
#                  id and no XDG token) brings it back in front, and then over another program's
#                  window
# usage: gnome_flows.sh <flow> <launcher> <service-standin> <launcher's build folder> <artifact folder>
flow=$1 launcher=$2 standin=$3 built=$4 artifacts=$5
[ -n "${WITH_GNOME_INNER:-}" ] && [ -n "${WAYLAND_DISPLAY:-}" ] || {
  echo "FAIL: not inside with-gnome.sh's session" >&2
  exit 1
}
shell_data=$WITH_GNOME_DATA_HOME
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/compositor_steps.sh"
start_service
shell_tool() { "$WITH_GNOME_TOOL" "$@"; }

# The launcher's windows as the shell has them, one JSON object each (gnome_shell.py windows).
views() { shell_tool windows "$pid" 2>/dev/null; }
describe() { views | jq -c '{title, x, y, width, height, focused, minimized, type, app, parent}' | tr '\n' ' '; }
# Login and main share their title; login has a fixed size.
login_view='.title == "Velkarune Launcher" and .width == 720 and .height == 620'
main_view='.title == "Velkarune Launcher" and .width != 720'
child_view() { echo ".title == \"$1\""; }

# The installed form the shell reads: the build's desktop entry, its program a wrapper that notes
# what the desktop handed it and starts the launcher in this test's folders and services, and the
# icon in the hicolor sizes.
install_entry() {
  local apps=$shell_data/applications size
  mkdir -p "$apps"
  {
    echo '#!/bin/bash'
    export -p | grep -E '^declare -x (HOME|XDG_(DATA|CONFIG|CACHE|RUNTIME)_[A-Z]+|VELKARUNE_[A-Z_]+)='
    echo "env | grep -E '^(DESKTOP_STARTUP_ID|XDG_ACTIVATION_TOKEN)=' > '$work/dash-start.env'"
    echo "exec '$launcher' > '$work/second.log' 2>&1"
  } > "$work/dash-start"
  chmod +x "$work/dash-start"
  sed "s|^Exec=.*|Exec=$work/dash-start|" "$built/com.velkarune.launcher.desktop" > "$apps/com.velkarune.launcher.desktop"
  for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$shell_data/icons/hicolor/${size}x$size/apps"
    cp "$built/icons/$size/com.velkarune.launcher.png" "$shell_data/icons/hicolor/${size}x$size/apps/"
  done
  # The shell reads the applications folder as it changes.
  known() { shell_tool eval "imports.gi.Shell.AppSystem.get_default().lookup_app('com.velkarune.launcher.desktop') !== null"; }
  wait_for known >/dev/null || fail "the shell does not list the launcher's desktop entry"
}

# A view's area of the monitor as the shell's picture takes it: x y width height.
view_area='"\(.x) \(.y) \(.width) \(.height)"'
# shellcheck disable=SC2086
grab_area() { shell_tool shot $1 "$2"; }

# A field of a page takes the text as a player types it: the focus, then the shell's keys. A key
# may be lost while the page takes the focus, so a field that does not hold the whole text
# has it selected (ctrl+a) and typed again over it, three times at most.
type_into() {
  local role=$1 name=$2 text=$3 try
  ui focus "$main_title" "$role" "$name" 60 || fail "no $name field"
  for try in 1 2 3; do
    shell_tool type "$text"
    ui holds "$main_title" "$role" "$name" "$text" 10 && return 0
    shell_tool key Control_L+a
  done
  fail "the $name field did not take what was typed"
}
# GNOME Shell is a keyring prompter: a keyring that the bus starts on the launcher's first look at
# it has no login collection, and the shell would prompt for one, holding the sign-in until the
# prompt gives up. So it is unlocked before the launcher starts.
unlock_keyring
# The window is the size of its page alone: no title bar of GTK's or the shell's above the page's
# own, and the shell matched it to the launcher's entry, whose name and icon it shows.
one_title_bar_and_identity() {
  local v=$1 what=$2 width=$3 height=$4
  [ "$(view "$v" | jq -r '"\(.width)x\(.height)"')" = "${width}x$height" ] ||
    fail "$what is not the size of its page alone (${width}x$height): $(describe)"
  [ "$(view "$v" | jq -r .app_id)" = com.velkarune.launcher ] || fail "$what's application id is not the identifier: $(describe)"
  [ "$(view "$v" | jq -r .app)" = com.velkarune.launcher.desktop ] ||
    fail "the shell did not match $what to the launcher's entry: $(describe)"
  [ "$(view "$v" | jq -r .app_name)" = "Velkarune Launcher" ] || fail "the shell shows another name for $what: $(describe)"
}
icon_shown() {
  shell_tool eval "imports.gi.Shell.AppSystem.get_default().lookup_app('com.velkarune.launcher.desktop').get_app_info().get_icon().to_string() === 'com.velkarune.launcher'" >/dev/null
}
focus_by_shell() { shell_tool focus "$1" >/dev/null; }

install_entry
case "$flow" in
boot)
  boot_to_login
  one_title_bar_and_identity "$login_view" login 720 620
  icon_shown || fail "the launcher's entry does not name its icon"
  wait_for logged "captcha-stub: rendered" || fail "the login page did not draw its form"
  shot_view "$login_view" "$artifacts/gnome-login.png"
  sign_in
  has_view "$login_view" && fail "login stayed after signing in: $(describe)"
  one_title_bar_and_identity "$main_view" main 1200 800
  shot_view "$main_view" "$artifacts/gnome-main.png"
  # The top bar names the focused application: a picture of it with main.
  grab_screen() { shell_tool shot 0 0 1920 1080 "$1"; }
  stable_shot "$artifacts/gnome-desktop.png" 64 grab_screen
  ;;
child_windows)
  boot_to_login
  sign_in
  settings=$(child_view Settings)
  press_until "ui wait '$main_title' 'menu item' Settings 1" "combo box" "Velkarune" || fail "the logo menu did not open"
  press_until "focused_view '$settings'" "menu item" "Settings" || fail "the settings window did not open in front: $(describe)"
  [ "$(view "$settings" | jq -r .parent)" = "$main_title" ] || fail "settings is not transient for main: $(describe)"
  # Centred over main: across to the pixel; down as the shell centres a dialog, with twice the
  # room below it as above, so within main's middle.
  read -r mx my mw mh <<<"$(view "$main_view" | jq -r '"\(.x) \(.y) \(.width) \(.height)"')"
  read -r cx cy cw ch <<<"$(view "$settings" | jq -r '"\(.x) \(.y) \(.width) \(.height)"')"
  awk -v mx="$mx" -v my="$my" -v mw="$mw" -v mh="$mh" -v cx="$cx" -v cy="$cy" -v cw="$cw" -v ch="$ch" 'BEGIN {
    across = (mx + mw / 2) - (cx + cw / 2); above = cy - my; below = (my + mh) - (cy + ch)
    exit !(across * across <= 4 && above > 0 && below > 0 && above <= below) }' ||
    fail "settings is not centred over main: main $mx,$my ${mw}x$mh, settings $cx,$cy ${cw}x$ch"
  shot_view "$settings" "$artifacts/gnome-settings.png"
  # A plain window once placed: main takes the focus back (a modal one would keep it, and with it
  # main's own dialogs), and the settings window stays where it was put.
  [ "$(view "$settings" | jq -r .type)" = 0 ] || fail "settings stayed a dialog after it was placed: $(describe)"
  wait_for focus_by_shell "$main_title" || fail "the shell could not focus main"
  wait_for focused_view "$main_view" || fail "main did not take the focus while settings is open: $(describe)"
  [ "$(view "$settings" | jq -r '"\(.x),\(.y)"')" = "$cx,$cy" ] || fail "settings moved: $(describe)"
  ;;
taskbar)
  store_close_to_tray
  boot_to_login
  sign_in
  # 1. Closed by the shell with no tray host: minimized, still in the taskbar.
  shell_tool eval "global.get_window_actors().map(a => a.meta_window).filter(w => w.get_pid() === $pid && w.get_title() === 'Velkarune Launcher').map(w => w.delete(global.get_current_time())).length > 0" >/dev/null ||
    fail "the shell found no main to close"
  minimized() { [ "$(view "$main_view" | jq -r .minimized)" = true ]; }
  wait_for minimized || fail "closing main did not put it in the taskbar: $(describe)"
  kill -0 "$pid" || fail "the launcher ended when main was closed"
  # 2. The dash's start: the shell launches the entry again, with a startup id alone (GLib 2.74).
  # The launch carries the time of the click that made it, as the dash's does; the shell lets the
  # start's window forward only for a click no older than the player's last input.
  dash_start() {
    rm -f "$work/dash-start.env" "$work/second.log"
    shell_tool eval "imports.gi.Shell.AppSystem.get_default().lookup_app('com.velkarune.launcher.desktop')
      .launch(Math.floor(imports.gi.GLib.get_monotonic_time() / 1000) % 4294967296, -1, imports.gi.Shell.AppLaunchGpu.APP_PREF); true" >/dev/null ||
      fail "the shell did not start the launcher's entry"
    wait_for test -s "$work/dash-start.env" || fail "the shell's start never ran the entry's program"
    grep -q '^DESKTOP_STARTUP_ID=.' "$work/dash-start.env" || fail "the shell's start gave no startup id: $(cat "$work/dash-start.env")"
    ! grep -q '^XDG_ACTIVATION_TOKEN=' "$work/dash-start.env" || echo "note: this GLib hands an XDG token too"
    wait_for grep -q "handed the start over" "$work/second.log" || fail "the second start did not hand over: $(cat "$work/second.log")"
  }
  dash_start
  wait_for focused_view "$main_view" || fail "the dash's start did not bring main back in front: $(describe) (the start had: $(cat "$work/dash-start.env"))"
  [ "$(view "$main_view" | jq -r .minimized)" = false ] || fail "main is focused but still minimized: $(describe)"
  [ "$(views | jq -s 'map(select(.title == "Velkarune Launcher")) | length')" = 1 ] || fail "the second start changed the windows: $(describe)"
  # 3. Another program's window in front of main: the dash's start brings main over it.
  /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk
w = Gtk.Window(title="another program"); w.connect("destroy", Gtk.main_quit); w.show_all(); Gtk.main()' &
  pids_to_end+=($!)
  other_focused() { shell_tool eval "global.display.focus_window?.get_title() === 'another program'" >/dev/null; }
  wait_for other_focused || fail "the other program's window did not take the focus"
  dash_start
  wait_for focused_view "$main_view" || fail "the dash's start did not bring main over another window: $(describe)"
  ;;
*) fail "unknown flow $flow" ;;
esac
stop_launcher
echo "launcher gnome $flow: ok"
