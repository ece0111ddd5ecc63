#pragma once
// Which of the launcher's commands each window's page may call: the rule the permission table
// applies to framework operations, applied to the launcher's own commands. Each window label
// names the commands its page's code calls (the pages' contract test holds every list to that
// code, web/src/lib/bridge/contract.test.ts), so a script running in one page reaches only what
// that page is for: the login page can sign in, but cannot save an install, start a program or
// delete a folder. A label that is not listed may call nothing.
//
// The settings' getters and setters come from the table of settings (settings/setting_table.h): a
// window is granted all of its getters or all of its setters at once, and names single setters
// among its commands.

#include <span>
#include <string_view>
#include <vector>

#include "ipc/command_table.h"

namespace velkarune::ipc {

struct WindowCommands {
  std::string_view label;
  bool reads_every_setting = false;
  bool writes_every_setting = false;
  // The other commands its page calls, by name.
  std::span<const std::string_view> commands;
};

// Every window's list, in the order of the start windows.
std::span<const WindowCommands> window_commands();

// True when the page of that window may call the command.
bool window_may_call(std::string_view window, const CommandSpec& command);

// The labels of the windows that may call the command, in window_commands()'s order.
std::vector<std::string_view> windows_calling(const CommandSpec& command);

}  // namespace velkarune::ipc
