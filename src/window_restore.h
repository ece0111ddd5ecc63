#pragma once
// Bringing the launcher's window back to the player: from the tray, and when the program is
// started again while it runs. Main thread only.

#include <string>
#include <vector>

#include "core/app.h"
#include "shell/shell.h"

namespace velkarune {

// Shows, unminimizes and focuses "main"; creates it when missing (whether or not anyone is signed
// in), falling back to the login window when that fails.
void restore_main_window(App& app);

// Brings "main", "login" or "splash" (the first that exists) to the front, with the activation the
// desktop gave the second start. The second start's arguments and folder are not used.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd,
                        const shell::Activation& activation);

}  // namespace velkarune
