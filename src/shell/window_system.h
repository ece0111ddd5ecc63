#pragma once
// Where the X11 and the Wayland session differ for the shell's windows, behind GTK's own choice of
// backend. On Wayland the compositor places windows (a client can neither read nor set its
// position), draws a title bar when the client asks for one, and brings a window forward only for
// a valid activation token; on X11 the window manager reads the window's hints and user time.

#include <gtk/gtk.h>

#include "shell/shell.h"

namespace velkarune::shell {

// The desktop's name for the launcher: the Wayland application id and the X11 class (and instance)
// become the identifier, after which the installed desktop entry is named, so that shells match
// the windows to that entry (its name, its icon, the dash's running mark). Before GTK opens the
// display.
void adopt_desktop_identity();

// True when the widget's display is a Wayland connection.
bool on_wayland(GtkWidget* widget);

// A realized frameless window tells a Wayland compositor that it draws its own frame: GTK asks
// for the compositor's title bar for every window that has no GTK title bar of its own, which is
// what a frameless window looks like to it.
void announce_own_frame(GtkWidget* window);

// Makes a window transient for its parent open centred over it on every desktop. The window
// managers of X11 and most compositors place a transient window so, or let the shell move it;
// mutter centres only dialogs and places any other window at the work area's first free spot.
// There the window is announced as a modal dialog while it is mapped and placed, and as a plain
// window again from its first focus on: mutter centres it over its parent, and, the hint gone,
// neither dims the parent nor sends the parent's focus to it. GTK's own modality (an input grab
// over the whole program) is never used, so the parent's own dialogs stay usable. Once per window,
// after it is realized and before it is shown.
void open_over_parent(GtkWindow* child);

// Presents the window (shows it and asks for the focus) with the desktop's permission, when one
// is given: on Wayland its token goes with the activation request (a minimized window comes back
// the same way: there is no other request to unminimize it); on X11 the startup id's user time
// is the time of the request.
void present_window(GtkWindow* window, const Activation& activation);

}  // namespace velkarune::shell
