#pragma once
// The launcher lives in the tray: what a close of the main window does, and what a close of a
// child window tells the main page. Every handler runs on the main thread, is called by the window
// facility, and never vetoes an exit.

#include "windows/routines.h"

namespace velkarune {

// The two window handlers as the window routines attach them.
windows::WindowEventHooks close_handling_hooks();

}  // namespace velkarune
