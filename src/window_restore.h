#pragma once
// Bringing the launcher's window back to the player: from the tray, and when the program is
// started again while it runs. Main thread only.

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "shell/shell.h"

namespace velkarune {

// Shows, unminimizes and focuses "main"; creates it when missing (whether or not anyone is signed
// in), falling back to the login window when that fails.
void restore_main_window(App& app);

// Held in the state registry by a start at login into the tray; `restored` once that start's
// session restore has ended.
struct StartedIntoTray {
  static constexpr std::string_view kStatePath = "velkarune_launcher_lib::StartedIntoTray";
  bool restored = false;
};

// A start into the tray with no tray host to show the icon (told by the tray facility's answer)
// would leave no window and no icon: once its session restore has ended, "main" comes up
// minimized instead, in the taskbar or dock, as "to the tray" does without a host. Nothing
// happens while a host is there, before the facility has answered, or once a start window is
// shown.
void bring_up_tray_start_without_host(App& app);

// Brings "main", "login" or "splash" (the first that exists) to the front, with the activation the
// desktop gave the second start. The second start's arguments and folder are not used.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd,
                        const shell::Activation& activation);

}  // namespace velkarune
