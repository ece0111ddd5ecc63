#pragma once
// Shortcuts on a Linux desktop are desktop entry files (freedesktop.org Desktop Entry format): a
// shortcut that starts a program in its folder is a file of type Application whose Exec key names
// the program, quoted and escaped by the format's rules, and whose Path key is the working folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velkarune::platform {

struct ApplicationShortcut {
  std::string name;                   // the entry's display name
  std::filesystem::path program;      // what it starts
  std::filesystem::path working_dir;  // where it starts it; empty for none
  std::string icon;                   // an icon name or path; empty for none
  // The class of the windows it opens (StartupWMClass), by which a desktop matches them to the
  // entry; empty for none.
  std::string window_class;
  bool startup_notify = false;  // the program ends the desktop's startup notification itself
};

// The program as one argument of an Exec key: double-quoted when needed, '"', '`', '$' and '\'
// escaped inside the quotes, '%' doubled, then the key's string escapes applied.
std::string desktop_exec_argument(std::string_view program);

// Writes the file atomically and marks it executable (desktops only start entries so marked).
// The error is the failed step's text.
Result<void, std::string> write_desktop_entry(const std::filesystem::path& file,
                                              const ApplicationShortcut& shortcut);

}  // namespace velkarune::platform
