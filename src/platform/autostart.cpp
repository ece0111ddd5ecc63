/*
 * Switches start at login on and off by writing or removing one desktop file, whose presence is
 * the only record of the setting. make_xdg_autostart works out the folder and the executable once
 * and stores them even when they are unknown; the failure then surfaces in the call that needs
 * them. enable, disable and is_enabled all go through entry_path, so they act on the same file.
 */
#include "platform/autostart.h"
#include "platform/autostart_internal.h"

#include <system_error>

#include <fmt/format.h>

#include "core/os_error.h"
#include "core/paths.h"
#include "core/store.h"
#include "platform/desktop_entry.h"

namespace velkarune::platform {

namespace {

// Name of the desktop file: the application identifier with ".desktop".
std::string autostart_entry_name() { return std::string(kAppIdentifier) + ".desktop"; }

}  // namespace

std::optional<std::filesystem::path> autostart_folder(
    const std::function<std::optional<std::string>(const char*)>& lookup) {
  // The XDG base directory rules ignore an empty or relative XDG_CONFIG_HOME.
  if (auto config = lookup("XDG_CONFIG_HOME");
      config && !config->empty() && config->front() == '/') {
    // The folder is only named here, not checked for existence.
    return std::filesystem::path(*config) / "autostart";
  }
  if (auto home = lookup("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".config" / "autostart";
  }
  return std::nullopt;
}

XdgAutostart::XdgAutostart(std::optional<std::filesystem::path> folder,
                           std::filesystem::path executable, std::vector<std::string> args)
    : folder_(std::move(folder)), executable_(std::move(executable)), args_(std::move(args)) {}

std::optional<std::filesystem::path> XdgAutostart::entry_path() const {
  if (!folder_) return std::nullopt;
  return *folder_ / autostart_entry_name();
}

Result<std::string, XdgAutostart::EntryRefused> XdgAutostart::entry_text() const {
  // The path is empty when make_xdg_autostart could not read its link.
  if (executable_.empty() || !executable_.is_absolute()) {
    return Failure{EntryRefused{
        fmt::format("the launcher's executable path is not absolute: {:?}", executable_.string())}};
  }
  std::string exec;
  std::vector<std::string> words{executable_.string()};
  words.insert(words.end(), args_.begin(), args_.end());
  for (const auto& word : words) {
    // Each word is converted on its own, so the spaces between words stay plain separators.
    if (!exec.empty()) exec += ' ';
    exec += desktop_exec_argument(word);
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Velkarune Launcher\n"
      "Exec={}\n"
      "Icon={}\n"
      "StartupWMClass={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec, kAppIdentifier, kAppIdentifier);
}

Result<void, std::string> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path)
    return Failure{std::string("no autostart folder: neither XDG_CONFIG_HOME nor HOME is set")};
  // The text is built before anything is written, so a refused command leaves an existing entry as
  // it was.
  auto text = entry_text();
  if (!text) return Failure{std::move(text).error().text};
  return write_file_atomically(*path, *text);
}

Result<void, std::string> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path)
    return Failure{std::string("no autostart folder: neither XDG_CONFIG_HOME nor HOME is set")};
  std::error_code ec;
  std::filesystem::remove(*path, ec);  // an absent entry is already disabled
  if (ec) return Failure{fmt::format("remove {}: {}", path->string(), os_error_text(ec))};
  return {};
}

Result<bool, std::string> XdgAutostart::is_enabled() const {
  auto path = entry_path();
  if (!path)
    return Failure{std::string("no autostart folder: neither XDG_CONFIG_HOME nor HOME is set")};
  std::error_code ec;
  // Only the file's presence and type count, not its contents. A missing file or parent folder
  // means false rather than a failure, while an error such as denied access is reported.
  bool exists = std::filesystem::is_regular_file(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Failure{fmt::format("stat {}: {}", path->string(), os_error_text(ec))};
  }
  return exists;
}

std::shared_ptr<XdgAutostart> make_xdg_autostart(std::vector<std::string> args) {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the empty path makes enable fail with a message, while disable and
  // is_enabled still work because they need only the folder.
  return std::make_shared<XdgAutostart>(
      autostart_folder([](const char* name) { return env_var(name); }),
      ec ? std::filesystem::path() : executable, std::move(args));
}

}  // namespace velkarune::platform
