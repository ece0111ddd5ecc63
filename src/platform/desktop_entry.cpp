/*
 * Builds the text of a desktop entry that launches one program and writes it as an executable
 * file. Text values pass through the format's string escapes, while the program first gets Exec
 * quoting of its own; empty optional fields leave their keys out. A failed write returns before
 * permissions are touched.
 */
#include "platform/desktop_entry.h"

#include <fmt/format.h>

#include "core/backslash_escape.h"
#include "core/os_error.h"
#include "core/store.h"

namespace velkarune::platform {

namespace {

// The escapes of a string value: the format has no others (no \xNN, no quote escape), and
// takes any UTF-8 as it is.
std::string string_value(std::string_view text) { return backslash_escaped(text, {}); }

// An empty argument needs quotes or it would vanish from the command line.
bool needs_quotes(std::string_view text) {
  if (text.empty()) return true;
  for (char c : text) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string desktop_exec_argument(std::string_view program) {
  std::string quoted;
  const bool quote = needs_quotes(program);
  if (quote) quoted += '"';
  for (char c : program) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    // A single "%" would start a field code, so "a%b" is written "a%%b", with or without quotes.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (quote) quoted += '"';
  // Two layers: a$b is first quoted as "a\$b", then the string escapes double the backslash,
  // giving "a\\$b" in the file.
  return string_value(quoted);
}

namespace {

// The text of the desktop entry file.
std::string desktop_entry_text(const ApplicationShortcut& shortcut) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + string_value(shortcut.name) + "\n";
  // Already string-escaped by desktop_exec_argument; another string_value here would double its
  // backslashes again.
  text += "Exec=" + desktop_exec_argument(shortcut.program.string()) + "\n";
  if (!shortcut.working_dir.empty())
    text += "Path=" + string_value(shortcut.working_dir.string()) + "\n";
  if (!shortcut.icon.empty()) text += "Icon=" + string_value(shortcut.icon) + "\n";
  if (!shortcut.window_class.empty())
    text += "StartupWMClass=" + string_value(shortcut.window_class) + "\n";
  if (shortcut.startup_notify) text += "StartupNotify=true\n";
  text += "Terminal=false\n";
  return text;
}

}  // namespace

Result<void, std::string> write_desktop_entry(const std::filesystem::path& file,
                                              const ApplicationShortcut& shortcut) {
  if (auto written = write_file_atomically(file, desktop_entry_text(shortcut)); !written.ok())
    return written;
  std::error_code ec;
  // replace sets mode 0755 outright, whatever the umask gave the new file. If this fails, the
  // entry stays on disk although an error is returned.
  std::filesystem::permissions(
      file,
      std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
          std::filesystem::perms::others_exec | std::filesystem::perms::owner_read |
          std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
          std::filesystem::perms::others_read,
      std::filesystem::perm_options::replace, ec);
  if (ec) return Failure{fmt::format("mark {} executable: {}", file.string(), os_error_text(ec))};
  return {};
}

}  // namespace velkarune::platform
