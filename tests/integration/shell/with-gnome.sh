#!/usr/bin/env bash
# Runs a command inside a fresh stock GNOME Shell session: Debian's gnome-shell in its headless
# mode on one 1920x1080 virtual monitor, Wayland only, no tray host (as GNOME ships), on a private
# session bus and a private system bus (the shell's login manager finds nothing of the machine's):
#   with-gnome.sh <command> [args...]
# The command's exit status is the script's. In the command WAYLAND_DISPLAY (an absolute path),
# XDG_RUNTIME_DIR and HOME name the session; GDK_BACKEND and DISPLAY are unset, so GTK chooses
# Wayland; WITH_GNOME_INNER=1, WITH_GNOME_TOOL names gnome_shell.py (beside this script), which
# reads and drives the shell, and WITH_GNOME_DATA_HOME the shell's XDG_DATA_HOME.
# The shell runs in unsafe mode, so that org.gnome.Shell.Eval answers the tests (the windows'
# geometry, keys through a virtual keyboard); nothing else is changed from its defaults.
set -euo pipefail
limit=60  # only keeps a broken shell from hanging; a loaded two-core box needs seconds
here=$(cd "$(dirname "$0")" && pwd)
me="$here/$(basename "$0")"
die() { echo "with-gnome.sh: $*" >&2; exit 1; }

if [ -z "${WITH_GNOME_INNER:-}" ]; then
  [ $# -gt 0 ] || die "usage: with-gnome.sh <command> [args...]"
  for tool in gnome-shell dbus-run-session dbus-daemon gdbus python3; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps installs it)"
  done
  runtime=$(mktemp -d /tmp/with-gnome.XXXXXX)
  chmod 700 "$runtime"
  trap 'rm -rf "$runtime"' EXIT
  status=0
  # A fresh environment of the session: nothing of the caller's display or buses leaks in.
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u DBUS_SYSTEM_BUS_ADDRESS \
    -u GDK_BACKEND -u SWAYSOCK -u WITH_WAYLAND_INNER \
    XDG_RUNTIME_DIR="$runtime" WITH_GNOME_INNER=1 HOME="$runtime" XDG_CONFIG_HOME="$runtime/config" \
    XDG_DATA_HOME="$runtime/data" XDG_CACHE_HOME="$runtime/cache" XDG_SESSION_TYPE=wayland \
    dbus-run-session -- "$me" "$@" || status=$?
  exit "$status"
fi

# Inside: the session bus is up. The system bus is one of our own, empty.
dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/system_bus" \
  > "$XDG_RUNTIME_DIR/system-bus.log" 2>&1 &
system_bus=$!
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/system_bus"
# No Xwayland: the flows need none, and it would need a world-writable /tmp/.X11-unix.
gnome-shell --headless --wayland --no-x11 --virtual-monitor 1920x1080 --unsafe-mode \
  > "$XDG_RUNTIME_DIR/gnome-shell.log" 2>&1 &
compositor=$!
stop() {
  kill "$compositor" 2>/dev/null || true
  wait "$compositor" 2>/dev/null || true
  kill "$system_bus" 2>/dev/null || true
  wait "$system_bus" 2>/dev/null || true
}
trap stop EXIT
shell_tool=$here/gnome_shell.py
runner=with-gnome.sh compositor_name=gnome-shell compositor_log=$XDG_RUNTIME_DIR/gnome-shell.log
source "$here/compositor_wait.sh"
# Up once the shell has ended its start-up; it starts in the overview, which a player leaves
# before using a window (the desktop's first view).
wait_up "gnome-shell did not answer on the bus" "$shell_tool" eval '!Main.layoutManager._startingUp'
"$shell_tool" eval 'Main.overview.hide(); true' >/dev/null || die "the shell refused to leave its overview"
wait_up "gnome-shell did not leave its overview" "$shell_tool" eval '!Main.overview.visible && !Main.overview.animationInProgress'
socket=$(compgen -G "$XDG_RUNTIME_DIR/wayland-*" | grep -v '\.lock$' | head -1) ||
  die "gnome-shell opened no Wayland socket"
# The shell's virtual keyboard comes with the first key, which it may lose while the device is
# being added: a Shift, which does nothing alone.
"$shell_tool" key Shift_L || die "the shell gave no virtual keyboard"
# Where the shell looks for desktop entries and icons ($XDG_DATA_HOME/applications, .../icons):
# a test's own folders may name another XDG_DATA_HOME for its programs.
export WAYLAND_DISPLAY=$socket WITH_GNOME_TOOL=$shell_tool WITH_GNOME_DATA_HOME=$XDG_DATA_HOME
status=0
"$@" || status=$?
exit "$status"
