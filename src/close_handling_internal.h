#pragma once
// The steps behind close_handling.h, for close_handling.cpp and its tests only;
// other modules use close_handling.h.

#include "close_handling.h"
#include "core/app.h"
#include "shell/shell.h"

namespace velkarune {

// The close request of "main": a close made by logout passes; until the player has answered the
// close dialog, the close is held and "close-dialog:show" sent; afterwards close_behavior quits
// (exit code 0) or hides "main" to the tray.
shell::CloseDecision on_main_window_event(App& app, shell::WindowEvent event);

}  // namespace velkarune
