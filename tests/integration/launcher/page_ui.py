#!/usr/bin/python3
"""The launcher's pages as the desktop's accessibility tree shows them (AT-SPI), for the flow
scripts: find a control by role and name in a window, press it, read what a window shows. Every
wait polls with a bound and fails with what the window showed instead.

  page_ui.py wait  <window title> <role> <name> [timeout s]   a control is there
  page_ui.py gone  <window title> <role> <name> [timeout s]   no such control is there
  page_ui.py press <window title> <role> <name> [timeout s]   press (the first) such control, once enabled
  page_ui.py focus <window title> <role> <name> [timeout s]   give it the keyboard focus, once enabled
  page_ui.py disabled <window title> <role> <name> [timeout s]   the control is there and disabled
  page_ui.py holds <window title> <role> <name> <text> [timeout s]   a field holds this text
  page_ui.py shows <window title> <text> [timeout s]          the window shows this text
  page_ui.py hides <window title> <text> [timeout s]          the window no longer shows it
  page_ui.py dump  <window title>                             every role, name and text

Roles are AT-SPI role names ("push button", "check box", "entry", "menu item", "combo box",
"list item"); a name given as "~text" matches any name that contains the text. The window is the
launcher's showing frame with that title (the main and login windows share theirs: the one shown
counts).
"""
import os
import re
import subprocess
import sys
import time

import warnings

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

warnings.filterwarnings('ignore', category=DeprecationWarning)

APP = 'com.velkarune.launcher'  # the program name GTK gives the accessibility tree
# Inside tests/integration/shell/with-wayland.sh's session keys go through the compositor (wtype,
# swaymsg); elsewhere through the X server (xdotool).
WAYLAND = bool(os.environ.get('WITH_WAYLAND_INNER'))
# Inside tests/integration/shell/with-gnome.sh's session the shell itself gives the focus and the
# keys (its gnome_shell.py).
GNOME_TOOL = os.environ.get('WITH_GNOME_TOOL') if os.environ.get('WITH_GNOME_INNER') else None


def has_state(node, state):
    try:
        return node.get_state_set().contains(state)
    except Exception:  # gone meanwhile
        return False


def showing(node):
    return has_state(node, Atspi.StateType.SHOWING)


def frames(title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is None or app.get_name() != APP:
                continue
            count = app.get_child_count()
        except Exception:
            continue
        for j in range(count):
            try:
                frame = app.get_child_at_index(j)
                if frame is not None and frame.get_name() == title and showing(frame):
                    yield frame
            except Exception:
                continue


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:  # gone meanwhile (a page that reloads, a window that closes)
            continue
        yield from walk(child, depth + 1)


def text_of(node):
    try:
        if node.get_text_iface() is None:
            return ''
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)).replace('\ufffc', '')
    except Exception:
        return ''


def name_matches(node, name):
    try:
        actual = node.get_name() or ''
    except Exception:
        return False
    return name[1:] in actual if name.startswith('~') else actual == name


def visible(node):
    return has_state(node, Atspi.StateType.VISIBLE)


def enabled(node):
    return has_state(node, Atspi.StateType.ENABLED)


def find(title, role, name, needs_enabled=False):
    for frame in frames(title):
        for node in walk(frame):
            try:
                # Visible, not necessarily on screen: focusing it scrolls it into view.
                if (node.get_role_name() == role and name_matches(node, name) and visible(node)
                        and (not needs_enabled or enabled(node))):
                    return node
            except Exception:
                continue
    return None


def shown_text(title):
    parts = []
    for frame in frames(title):
        for node in walk(frame):
            try:
                parts.append(node.get_name() or '')
            except Exception:
                pass
            parts.append(text_of(node))
    return '\n'.join(p for p in parts if p)


# A field holds the text (a password field: as many characters, as it shows only dots).
def holds(node, text):
    if node is None:
        return False
    try:
        if node.get_role_name() == 'password text':
            return Atspi.Text.get_character_count(node) == len(text)
    except Exception:
        return False
    return text_of(node) == text


def dump(title):
    lines = []
    for frame in frames(title):
        for node in walk(frame):
            try:
                lines.append(f'{node.get_role_name()} "{node.get_name()}" {text_of(node)[:80]!r}')
            except Exception:
                continue
    return '\n'.join(lines)


def until(check, timeout, what, title):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            sys.stderr.write(f'page_ui: {what} not seen within {timeout:g} s; the window showed:\n{dump(title)}\n')
            sys.exit(1)
        time.sleep(0.1)


# The window gets the keyboard first: another window (the stand-in game's, another of the
# launcher's) may hold it. The page moves its focus a moment after the request: keys sent before
# that would reach the control that had it, so this returns once the control holds the focus.
def focus(node, title, what):
    if GNOME_TOOL:
        subprocess.run([GNOME_TOOL, 'focus', title], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    elif WAYLAND:
        # The compositor moves the keyboard; no client can raise a window itself.
        subprocess.run(['swaymsg', '[title="^' + re.escape(title) + '$"] focus'],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    else:
        pattern = '^' + re.escape(title) + '$'
        subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', pattern, 'windowactivate', '--sync'],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    node.get_component_iface().grab_focus()
    until(lambda: has_state(node, Atspi.StateType.FOCUSED), 30, f'the focus on {what}', title)


# As a player would by keyboard: focus it, then Space (Return for a link or a list option). The
# accessibility "press" action of the web view does not always reach a page's own handlers.
def press(node, title, what):
    focus(node, title, what)
    key = 'Return' if node.get_role_name() in ('link', 'list item') else 'space'
    if GNOME_TOOL:
        subprocess.run([GNOME_TOOL, 'key', key], check=True, timeout=30)
    elif WAYLAND:
        # Each wtype brings a virtual keyboard whose keymap the client may still be taking when
        # the first key comes: that one is a Shift, which does nothing alone.
        subprocess.run(['wtype', '-k', 'Shift_L', '-k', key], check=True)
    else:
        subprocess.run(['xdotool', 'key', '--clearmodifiers', key], check=True)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    command, title = argv[1], argv[2]
    if command == 'dump':
        print(dump(title))
        return 0
    if command in ('shows', 'hides'):
        text = argv[3]
        timeout = float(argv[4]) if len(argv) > 4 else 30
        if command == 'shows':
            until(lambda: text in shown_text(title), timeout, f'"{text}"', title)
        else:
            until(lambda: text not in shown_text(title), timeout, f'the end of "{text}"', title)
        return 0
    role, name = argv[3], argv[4]
    if command == 'holds':
        text = argv[5]
        timeout = float(argv[6]) if len(argv) > 6 else 30
        until(lambda: holds(find(title, role, name), text), timeout, f'{role} "{name}" holding "{text}"', title)
        return 0
    timeout = float(argv[5]) if len(argv) > 5 else 30
    what = f'{role} "{name}"'
    if command == 'gone':
        until(lambda: find(title, role, name) is None, timeout, f'the end of {what}', title)
        return 0
    if command == 'disabled':
        until(lambda: (lambda n: n is not None and not enabled(n))(find(title, role, name)), timeout, f'a disabled {what}', title)
        return 0
    # A control is pressed or focused only once it is enabled.
    node = until(lambda: find(title, role, name, True), timeout, f'an enabled {what}', title)
    if command == 'press':
        press(node, title, what)
    elif command == 'focus':
        focus(node, title, what)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
