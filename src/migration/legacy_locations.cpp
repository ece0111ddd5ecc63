/*
 * Builds the previous launcher's paths from environment variables by joining text; the disk is
 * looked at only in install_dir and uninstaller_path, on every call. Each variable stands alone,
 * so a missing one empties just the locations under it.
 */
#include "migration/legacy_locations.h"
#include "migration/legacy_locations_internal.h"

#include <glib.h>

#include "core/paths.h"
#include "platform/case_insensitive_path.h"

namespace velkarune::migration {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> base(const EnvLookup& env, const char* name) {
  auto value = env(name);
  // The empty test must come before front(), which is undefined on an empty string.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  if (!g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr))
    return std::nullopt;
  return fs::path(*value);
}

}  // namespace

std::optional<fs::path> LegacyLocations::install_dir() const {
  std::error_code ec;
  // A plain file or a path that cannot be examined gives none instead of throwing.
  if (install_dir_location && fs::is_directory(*install_dir_location, ec))
    return install_dir_location;
  return std::nullopt;
}

std::optional<fs::path> LegacyLocations::uninstaller_path() const {
  auto folder = install_dir();
  if (!folder) return std::nullopt;
  auto file = platform::find_entry_ignoring_case(*folder, "Uninstall VelkaruneLauncher.exe");
  std::error_code ec;
  // The name alone is not enough: a folder spelled like the uninstaller is refused.
  if (file && fs::is_regular_file(*file, ec)) return file;
  return std::nullopt;
}

LegacyLocations legacy_locations() { return legacy_locations(env_var); }

LegacyLocations legacy_locations(const EnvLookup& env) {
  LegacyLocations out;
  // With "/data" this gives /data/Programs/VelkaruneLauncher; with "data" it stays empty.
  if (auto local = base(env, "LOCALAPPDATA"))
    out.install_dir_location = *local / "Programs" / "VelkaruneLauncher";
  if (auto roaming = base(env, "APPDATA")) {
    out.data_dir = *roaming / "Velkarune Launcher";
    out.start_menu_shortcut = *roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                              "Velkarune Launcher.desktop";
  }
  if (auto profile = base(env, "USERPROFILE"))
    out.desktop_shortcut = *profile / "Desktop" / "Velkarune Launcher.desktop";
  return out;
}

}  // namespace velkarune::migration
