#pragma once
// Where the previous launcher kept its program, data and shortcuts, from the environment variables
// it used (LOCALAPPDATA, APPDATA, USERPROFILE). A variable that is missing, not valid UTF-8, empty
// or not an absolute path gives no location: a relative one would point the clean-up's deletion
// at the working folder. On a Linux session these variables are normally unset.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velkarune::migration {

inline constexpr std::string_view kTarget = "velkarune_launcher_lib::migration";

struct LegacyLocations {
  // %LOCALAPPDATA%/Programs/VelkaruneLauncher, whether or not it exists.
  std::optional<std::filesystem::path> install_dir_location;
  // %APPDATA%/Velkarune Launcher, whether or not it exists.
  std::optional<std::filesystem::path> data_dir;
  // The shortcuts, as desktop entry files: %USERPROFILE%/Desktop/Velkarune Launcher.desktop and
  // %APPDATA%/Microsoft/Windows/Start Menu/Programs/Velkarune Launcher.desktop.
  std::optional<std::filesystem::path> desktop_shortcut;
  std::optional<std::filesystem::path> start_menu_shortcut;

  // The install folder when it exists as a directory.
  std::optional<std::filesystem::path> install_dir() const;
  // "Uninstall VelkaruneLauncher.exe" in the install folder (its spelling found without regard to
  // case) when it exists as a file.
  std::optional<std::filesystem::path> uninstaller_path() const;
};

// The locations from the process environment.
LegacyLocations legacy_locations();

}  // namespace velkarune::migration
