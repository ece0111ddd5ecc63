#!/usr/bin/env bash
# Runs a command inside a fresh Wayland session: sway on its headless backend (pixman, XWayland
# on), waybar as the tray host, on a private session bus:
#   with-wayland.sh [--writable DIR]... <command> [args...]
# The command's exit status is the script's. In the command WAYLAND_DISPLAY (an absolute path), DISPLAY (XWayland),
# SWAYSOCK and XDG_RUNTIME_DIR name the session; GDK_BACKEND is unset, so GTK chooses Wayland.
# sway refuses to run as root: run by root, the whole session runs as the unprivileged user
# $WITH_WAYLAND_USER (default velkarune-wayland, created when missing), which must be able to read
# every path among the arguments; each --writable folder is made and handed to that user.
set -euo pipefail
limit=60  # only keeps a broken compositor from hanging; a loaded two-core box needs seconds
here=$(cd "$(dirname "$0")" && pwd)
me="$here/$(basename "$0")"
die() { echo "with-wayland.sh: $*" >&2; exit 1; }

if [ -z "${WITH_WAYLAND_INNER:-}" ]; then
  writable=()
  while [ "${1:-}" = "--writable" ]; do writable+=("$2"); shift 2; done
  [ $# -gt 0 ] || die "usage: with-wayland.sh [--writable DIR]... <command> [args...]"
  for tool in sway waybar swaymsg jq grim wtype Xwayland dbus-run-session; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps installs it)"
  done
  run_as=()
  if [ "$(id -u)" = 0 ]; then
    user=${WITH_WAYLAND_USER:-velkarune-wayland}
    if ! id -u "$user" >/dev/null 2>&1; then
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
        die "cannot create the user $user for the session"
    fi
    uid=$(id -u "$user") gid=$(id -g "$user")
    run_as=(setpriv "--reuid=$uid" "--regid=$gid" --clear-groups --)
    for dir in "${writable[@]}"; do mkdir -p "$dir" && chown "$uid:$gid" "$dir"; done
    # A build folder under a private home cannot serve the session: say so instead of a crash later.
    for arg in "$@"; do
      if [ -e "$arg" ] && ! "${run_as[@]}" test -r "$arg"; then
        die "$arg is not readable by the session's user $user (uid $uid): make its folders world-readable"
      fi
    done
  else
    uid=$(id -u)
  fi
  runtime=$(mktemp -d /tmp/with-wayland.XXXXXX)
  chmod 700 "$runtime"
  [ -z "${run_as[*]}" ] || chown "$uid" "$runtime"
  trap 'rm -rf "$runtime"' EXIT
  status=0
  # A fresh environment of the session: nothing of the caller's display or bus leaks in.
  env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK -u DBUS_SESSION_BUS_ADDRESS -u GDK_BACKEND \
    XDG_RUNTIME_DIR="$runtime" WITH_WAYLAND_INNER=1 HOME="$runtime" \
    "${run_as[@]}" dbus-run-session -- "$me" "$@" || status=$?
  exit "$status"
fi

# Inside: the user's session bus is up. The compositor's configuration: one 1920x1080 output, the
# launcher's windows given the focus that an activation asks for (sway's default only marks them
# urgent), the bar with the tray started by the compositor as a desktop does.
conf=$XDG_RUNTIME_DIR/sway.conf
mkdir -p "$XDG_RUNTIME_DIR/waybar"
cat > "$XDG_RUNTIME_DIR/waybar/config" <<'EOF'
{ "layer": "top", "position": "top", "height": 26, "modules-left": ["sway/workspaces"], "modules-right": ["tray"],
  "tray": { "spacing": 4 } }
EOF
printf 'window#waybar { background: #202020; color: #ffffff; }\n' > "$XDG_RUNTIME_DIR/waybar/style.css"
cat > "$conf" <<EOF
output HEADLESS-1 resolution 1920x1080 position 0,0
xwayland enable
focus_on_window_activation focus
default_border normal
exec waybar -c $XDG_RUNTIME_DIR/waybar/config -s $XDG_RUNTIME_DIR/waybar/style.css > $XDG_RUNTIME_DIR/waybar.log 2>&1
exec sh -c 'printf "%s\n" "\$DISPLAY" > $XDG_RUNTIME_DIR/xdisplay'
EOF
export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1
sway -c "$conf" > "$XDG_RUNTIME_DIR/sway.log" 2>&1 &
compositor=$!
stop() {
  kill "$compositor" 2>/dev/null || true
  wait "$compositor" 2>/dev/null || true
}
trap stop EXIT
runner=with-wayland.sh compositor_name=sway compositor_log=$XDG_RUNTIME_DIR/sway.log
more_logs() {
  [ -f "$XDG_RUNTIME_DIR/waybar.log" ] && { echo "waybar's log:" >&2; tail -20 "$XDG_RUNTIME_DIR/waybar.log" >&2; }
  true
}
source "$here/compositor_wait.sh"
sway_socket() { compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" >/dev/null; }
wait_up "sway did not open its IPC socket" sway_socket
SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" | head -1)
export SWAYSOCK
wait_up "sway did not answer" swaymsg -t get_version
display_named() { [ -s "$XDG_RUNTIME_DIR/xdisplay" ]; }
wait_up "sway did not run its start commands" display_named
# An absolute path: a command that makes a runtime folder of its own still reaches the compositor.
WAYLAND_DISPLAY=$(compgen -G "$XDG_RUNTIME_DIR/wayland-*" | grep -v '\.lock$' | head -1)
DISPLAY=$(cat "$XDG_RUNTIME_DIR/xdisplay")
export WAYLAND_DISPLAY DISPLAY
[ -n "$DISPLAY" ] || die "sway started without XWayland"
# The tray host is there once waybar owns the watcher and has registered itself as a host.
host_up() {
  gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
    -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
    2>/dev/null | grep -q true
}
wait_up "waybar did not host the tray" host_up
status=0
"$@" || status=$?
exit "$status"
