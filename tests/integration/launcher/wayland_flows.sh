#!/usr/bin/env bash
# The real launcher as a native Wayland client (run through with-wayland.sh: sway, waybar, XWayland,
# GDK_BACKEND unset), one flow per call:
#   boot          login and, after signing in, main: xdg-shell windows without sway's title bar
#                 (their own frame), pictures of both
#   second_start  main on a workspace left for another, or behind another window: a second start
#                 with the desktop's activation token brings it forward and exits 0
#   tray          the item hosted by waybar; Activate opens main, shows it again from the tray, and
#                 with the host's activation token brings it from another workspace
# In these two the launcher never had an input event: the token is its only way forward.
#   child_windows the settings window: transient for main, centred on it, its own frame
# usage: wayland_flows.sh <flow> <launcher> <service-standin> <activation-token> <artifact folder>
flow=$1 launcher=$2 standin=$3 token_tool=$4 artifacts=$5
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/wayland_common.sh"
[ -n "${WAYLAND_DISPLAY:-}" ] && [ -z "${GDK_BACKEND:-}" ] || fail "not inside with-wayland.sh's session"
start_service

# The launcher's windows are native Wayland ones: GTK chose its Wayland backend by itself.
native() { [ "$(view "$1" | jq -r .shell)" = xdg_shell ] || fail "the window is not a Wayland client's: $(describe)"; }
# No title bar of sway's above the page's own: the window asked to draw its frame itself. sway
# records a window's border as the client's announcement reaches it, which can follow the map.
has_border() { [ "$(view "$1" | jq -r .border)" = "$2" ]; }
own_frame() {
  wait_for has_border "$1" csd ||
    fail "$2 has sway's frame ($(view "$1" | jq -r .border)), not its own: $(describe)"
}
# The item's activation as a tray host makes it: the click's token first, when it has one.
tray_item() { echo "org.kde.StatusNotifierItem-$pid-1"; }
activate_from_tray() {
  local item
  item=$(tray_item)
  if [ -n "${1:-}" ]; then
    gdbus call --session -d "$item" -o /StatusNotifierItem -m org.kde.StatusNotifierItem.ProvideXdgActivationToken \
      "$1" >/dev/null || fail "the item refused the host's token"
  fi
  gdbus call --session -d "$item" -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate 0 0 >/dev/null ||
    fail "the item refused Activate"
}
token() { "$token_tool" || fail "no activation token from the compositor"; }
focused_workspace() { swaymsg -t get_workspaces | jq -r '.[] | select(.focused) | .name'; }
on_workspace() { [ "$(focused_workspace)" = "$1" ]; }

case "$flow" in
boot)
  boot_to_login
  native "$login_view"
  own_frame "$login_view" "login"
  wait_for logged "captcha-stub: rendered" || fail "the login page did not draw its form"
  shot_view "$login_view" "$artifacts/wayland-login.png"
  sign_in
  has_view "$login_view" && fail "login stayed after signing in: $(describe)"
  native "$main_view"
  shot_view "$main_view" "$artifacts/wayland-main.png"
  # Tiled, main gets sway's tiling frame whatever it asks; floating, it shows what it asked for.
  swaymsg "[con_id=$(view "$main_view" | jq -r .id)] floating enable" >/dev/null
  wait_for has_view '.type == "floating_con" and .name == "Velkarune Launcher"' || fail "main did not float: $(describe)"
  own_frame '.name == "Velkarune Launcher"' "main"
  ;;
second_start)
  # Main opened by the tray, not by typing: the launcher has had no input event, so it holds no
  # serial that would let it ask for a token of its own.
  boot_to_login
  activate_from_tray
  wait_for focused_view "$main_view" || fail "the tray did not open main: $(describe)"
  second_start() {
    local status=0 before
    before=$(views | wc -l)
    env "$@" timeout 60 "$launcher" > "$work/second.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "the second start exited $status: $(cat "$work/second.log")"
    grep -q "handed the start over" "$work/second.log" || fail "the second start did not hand over: $(cat "$work/second.log")"
    [ "$(views | wc -l)" -eq "$before" ] || fail "the second start changed the windows: $(describe)"
  }
  # 1. The player went to another workspace; the desktop starts the launcher again with a token.
  swaymsg workspace 2 >/dev/null
  wait_for on_workspace 2 || fail "sway did not switch to workspace 2"
  second_start XDG_ACTIVATION_TOKEN="$(token)"
  wait_for focused_view "$main_view" || fail "main did not come forward from another workspace: $(describe)"
  on_workspace 1 || fail "main is focused but its workspace is not shown"
  # 2. Another program's window in front of main on the same workspace.
  /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk
w = Gtk.Window(title="another program"); w.connect("destroy", Gtk.main_quit); w.show_all(); Gtk.main()' &
  pids_to_end+=($!)
  other_focused() { swaymsg -t get_tree | jq -e '.. | objects | select(.name? == "another program" and .focused)' >/dev/null; }
  wait_for other_focused || fail "the other program's window did not take the focus"
  second_start XDG_ACTIVATION_TOKEN="$(token)"
  wait_for focused_view "$main_view" || fail "main did not come forward over another window: $(describe)"
  ;;
tray)
  store_close_to_tray
  boot_to_login
  # waybar, the session's tray host, lists the item.
  hosted() {
    gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
      -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null |
      grep -q "$(tray_item)"
  }
  wait_for hosted || fail "waybar does not host the launcher's item"
  # 1. Activate opens main; closed by the compositor, it goes to the tray; Activate brings it back.
  activate_from_tray
  wait_for focused_view "$main_view" || fail "Activate did not open main: $(describe)"
  swaymsg "[con_id=$(view "$main_view" | jq -r .id)] kill" >/dev/null
  wait_for bash -c "! swaymsg -t get_tree | jq -e '.. | objects | select(.pid? == $pid and .type == \"con\")' >/dev/null" ||
    fail "closing main did not hide it: $(describe)"
  activate_from_tray
  wait_for focused_view "$main_view" || fail "Activate did not show main: $(describe)"
  # 2. Main open on a workspace the player left: the host's token comes with the click (the
  # launcher has had no input event, so without it the compositor would refuse).
  swaymsg workspace 2 >/dev/null
  wait_for on_workspace 2 || fail "sway did not switch to workspace 2"
  activate_from_tray "$(token)"
  wait_for focused_view "$main_view" || fail "Activate with the host's token did not bring main forward: $(describe)"
  on_workspace 1 || fail "main is focused but its workspace is not shown"
  ;;
child_windows)
  # Every request the launcher makes of the compositor, to read which window is whose child.
  export WAYLAND_DEBUG=client
  boot_to_login
  sign_in
  unset WAYLAND_DEBUG
  settings=$(child_view Settings)
  press_until "ui wait '$main_title' 'menu item' Settings 1" "combo box" "Velkarune" || fail "the logo menu did not open"
  press_until "focused_view '$settings'" "menu item" "Settings" || fail "the settings window did not open in front: $(describe)"
  native "$settings"
  own_frame "$settings" "settings"
  # Transient for main: the settings toplevel names main's as its parent (main and login share a
  # title; login is gone by then).
  parents=$(awk '
    match($0, /xdg_toplevel@[0-9]+\.set_title\("[^"]*"\)/) {
      s = substr($0, RSTART, RLENGTH); id = s; sub(/\..*/, "", id); t = s; sub(/^[^"]*"/, "", t); sub(/"\)$/, "", t)
      title[id] = t; if (id in child) { print t "<" child[id]; delete child[id] } }
    match($0, /xdg_toplevel@[0-9]+\.set_parent\(xdg_toplevel@[0-9]+\)/) {
      s = substr($0, RSTART, RLENGTH); id = s; sub(/\..*/, "", id); p = s; sub(/^.*\(/, "", p); sub(/\)$/, "", p)
      child[id] = title[p] }' "$work/launcher.log")
  grep -qx "Settings<Velkarune Launcher" <<<"$parents" || fail "settings is not transient for main: ${parents:-no set_parent at all}"
  # Centred on main, to within sway's title bar above main.
  centre() { view "$1" | jq -r '.rect | "\(.x + .width / 2) \(.y + .height / 2)"'; }
  read -r mx my <<<"$(centre "$main_view")"
  read -r cx cy <<<"$(centre "$settings")"
  awk -v a="$mx" -v b="$my" -v c="$cx" -v d="$cy" 'BEGIN { dx = a - c; dy = b - d; exit !(dx * dx <= 4 && dy * dy <= 400) }' ||
    fail "settings is not centred on main: main's centre $mx,$my, settings' $cx,$cy"
  shot_view "$settings" "$artifacts/wayland-settings.png"
  ;;
*) fail "unknown flow $flow" ;;
esac
stop_launcher
echo "launcher wayland $flow: ok"
