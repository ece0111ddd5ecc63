#pragma once
// The launcher lives in the tray: what a close of the main window does, and what a close of a
// child window tells the main page. Every handler runs on the main thread, is called by the window
// facility, and never vetoes an exit.

#include <string>

#include "core/app.h"
#include "shell/shell.h"
#include "windows/routines.h"

namespace velkarune {

// The close request of "main": a close made by logout passes; until the player has answered the
// close dialog, the close is held and "close-dialog:show" sent; afterwards close_behavior quits
// (exit code 0) or hides "main" to the tray.
shell::CloseDecision on_main_window_event(App& app, shell::WindowEvent event);

// The close request of a child window: sends its closing event and focuses "main"; the window
// closes.
shell::CloseDecision on_secondary_window_event(App& app, shell::WindowEvent event,
                                               const std::string& closing_event);

// The two window handlers as the window routines attach them.
windows::WindowEventHooks close_handling_hooks();

}  // namespace velkarune
