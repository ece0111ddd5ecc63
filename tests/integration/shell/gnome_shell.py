#!/usr/bin/python3
"""GNOME Shell as the window tests read and drive it (inside with-gnome.sh, whose shell runs in
unsafe mode so that org.gnome.Shell.Eval answers):

  gnome_shell.py eval <script>            runs the script in the shell; prints its value, fails when
                                          the call fails or the value is false, null, 0 or empty
  gnome_shell.py windows <pid>            the process's windows, one JSON object a line
  gnome_shell.py focus <title>            activates the process's shown window with that title
  gnome_shell.py key <keys>...            presses and releases each key (Return, space ...) or chord
                                          of keys held together (Control_L+a)
  gnome_shell.py type <text>              types the text, a key a character
  gnome_shell.py shot <x> <y> <w> <h> <out.png>   a picture of that area of the monitor

Keys go through a virtual keyboard of the shell's own (mutter offers no Wayland protocol for one).
"""
import json
import sys

import gi

gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gio, GLib  # noqa: E402

# A window as the flows read it: its frame on the monitor (what the player sees, without shadows),
# its state, the app the shell matched it to and the window it is transient for.
WINDOW = """
(w => { const r = w.get_frame_rect(); const app = imports.gi.Shell.WindowTracker.get_default().get_window_app(w);
  const parent = w.get_transient_for();
  return { title: w.get_title(), x: r.x, y: r.y, width: r.width, height: r.height,
           focused: w.has_focus(), minimized: w.minimized, showing: w.showing_on_its_workspace() && !w.minimized,
           type: w.get_window_type(), app_id: w.get_gtk_application_id() || w.get_wm_class(),
           app: app ? app.get_id() : null, app_name: app ? app.get_name() : null,
           parent: parent ? parent.get_title() : null }; })
"""
OF_PID = "global.get_window_actors().map(a => a.meta_window).filter(w => w.get_pid() === %d)"
KEYBOARD = """
(globalThis.__testKeyboard ??= imports.gi.Clutter.get_default_backend().get_default_seat()
   .create_virtual_device(imports.gi.Clutter.InputDeviceType.KEYBOARD_DEVICE))
"""


def shell_eval(script):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync('org.gnome.Shell', '/org/gnome/Shell', 'org.gnome.Shell', 'Eval',
                          GLib.Variant('(s)', (script,)), GLib.VariantType('(bs)'),
                          Gio.DBusCallFlags.NONE, 20000, None)
    ok, value = reply.unpack()
    if not ok:
        raise RuntimeError('the shell refused the script: ' + value)
    return value


def press_chords(chords):
    # Each chord's keys down in order and up in reverse, a millisecond apart: the time stamps must
    # grow.
    events = []
    for chord in chords:
        events += [(v, 'PRESSED') for v in chord] + [(v, 'RELEASED') for v in reversed(chord)]
    steps = ';'.join(f'k.notify_keyval(t + {i} * 1000, {v}, imports.gi.Clutter.KeyState.{state})'
                     for i, (v, state) in enumerate(events))
    shell_eval(f'(() => {{ const k = {KEYBOARD}; const t = imports.gi.GLib.get_monotonic_time(); {steps}; return true; }})()')


def keyval_of(name):
    value = Gdk.keyval_from_name(name)
    if value == 0 or value == 0xffffff:
        raise RuntimeError('no key named ' + name)
    return value


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    command, args = argv[1], argv[2:]
    try:
        if command == 'eval' and len(args) == 1:
            value = shell_eval(args[0])
            print(value)
            return 1 if value in ('', 'false', 'null', 'undefined', '0') else 0
        if command == 'windows' and len(args) == 1:
            value = shell_eval(f'({OF_PID}).map({WINDOW})' % int(args[0]))  # the value comes as JSON
            for window in json.loads(value):
                print(json.dumps(window))
            return 0
        if command == 'focus' and len(args) == 1:
            title = json.dumps(args[0])
            value = shell_eval(
                'global.get_window_actors().map(a => a.meta_window)'
                f'.filter(w => w.get_title() === {title} && !w.minimized)'
                '.map(w => { w.activate(global.display.get_current_time_roundtrip()); return true; }).length > 0')
            return 0 if value == 'true' else 1
        if command == 'key' and args:
            press_chords([[keyval_of(name) for name in chord.split('+')] for chord in args])
            return 0
        if command == 'type' and len(args) == 1:
            press_chords([[Gdk.unicode_to_keyval(ord(c))] for c in args[0]])
            return 0
        if command == 'shot' and len(args) == 5:
            bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            x, y, w, h = (int(a) for a in args[:4])
            reply = bus.call_sync('org.gnome.Shell.Screenshot', '/org/gnome/Shell/Screenshot',
                                  'org.gnome.Shell.Screenshot', 'ScreenshotArea',
                                  GLib.Variant('(iiiibs)', (x, y, w, h, False, args[4])),
                                  GLib.VariantType('(bs)'), Gio.DBusCallFlags.NONE, 20000, None)
            return 0 if reply.unpack()[0] else 1
    except (GLib.Error, RuntimeError) as error:
        sys.stderr.write(f'gnome_shell.py {command}: {error}\n')
        return 1
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
