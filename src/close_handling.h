#pragma once
// The launcher lives in the tray: what a close of the main window does, what a close of a child
// window tells the main page, what the tray icon and its menu do, and what the running instance
// does when the program is started again. Every handler runs on the main thread, is called by the
// window, tray or single-instance facility, and never vetoes an exit.

#include <string>
#include <string_view>
#include <vector>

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
shell::CloseDecision on_secondary_window_event(App& app, shell::WindowEvent event, const std::string& closing_event);

// A left click released on the icon restores "main".
void on_tray_icon_event(App& app, shell::TrayEvent event);
// "show" restores "main"; "quit" exits with code 0.
void on_tray_menu_event(App& app, std::string_view id);

// Brings "main", "login" or "splash" (the first that exists) to the front. The second start's
// arguments and folder are not used.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// Shows, unminimizes and focuses "main"; creates it when missing (whether or not anyone is signed
// in), falling back to the login window when that fails.
void restore_main_window(App& app);

// The two window handlers as the window routines attach them.
windows::WindowEventHooks close_handling_hooks();

}  // namespace velkarune
