#pragma once
// Start at login. The launcher registers itself with the desktop so that it starts when the user
// logs in, with a fixed argument list ("--minimized"). On Linux the registration is an XDG
// autostart entry: a desktop file in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) whose
// Exec line runs the launcher's executable with those arguments.
//
// The service is shared through the state registry (it names its own type path) so the settings
// commands reach whichever backend start-up installed; tests install a scripted one.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velkarune::platform {

class Autostart {
 public:
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::platform::autostart::Autostart";

  virtual ~Autostart() = default;
  // Errors are the facility's own text.
  virtual Result<void, std::string> enable() = 0;
  virtual Result<void, std::string> disable() = 0;
  virtual Result<bool, std::string> is_enabled() const = 0;
};

// The XDG autostart entry. Nothing is touched before enable or disable is called.
class XdgAutostart final : public Autostart {
 public:
  // folder: where the entry lives (none: it cannot be determined, and every call fails);
  // executable: the program to start; args: its arguments.
  XdgAutostart(std::optional<std::filesystem::path> folder, std::filesystem::path executable,
               std::vector<std::string> args);

  Result<void, std::string> enable() override;
  Result<void, std::string> disable() override;
  Result<bool, std::string> is_enabled() const override;

  // The desktop file's path; none when the folder is unknown.
  std::optional<std::filesystem::path> entry_path() const;
  struct EntryRefused {
    std::string text;
  };
  // The whole desktop file; refused when the command cannot be written as an Exec line.
  Result<std::string, EntryRefused> entry_text() const;

 private:
  std::optional<std::filesystem::path> folder_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

// The entry for this process: the folder from the environment, the executable from
// /proc/self/exe.
std::shared_ptr<XdgAutostart> make_xdg_autostart(std::vector<std::string> args);

}  // namespace velkarune::platform
