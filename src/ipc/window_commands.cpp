/*
 * Answers whether a window's page may call a command, from one list of command names per window
 * and two flags that grant the setting getters or setters as a whole. On the first question the
 * lists are folded into a table with one bit mask per command, whose bit numbers are the windows'
 * positions in kWindows. Both queries then find the command's mask by its index and test bits in
 * it. A listed name that the command table lacks ends the process at that first question.
 */
#include "ipc/window_commands.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace velkarune::ipc {
namespace {

using namespace std::string_view_literals;

constexpr std::array kSplash{"splash_log"sv, "splash_done"sv, "shutdown_download_service"sv};

// Sign-in, its two-factor step and the new account; the players online.
constexpr std::array kLogin{"login"sv, "create_account"sv, "get_total_online_player_count"sv};

// The main window has no writes_every_setting, so a setting its page changes needs its setter
// named here; getters come with reads_every_setting.
constexpr std::array kMain{
    // Session and start page.
    "get_session"sv, "logout"sv, "set_locale"sv, "set_close_behavior"sv,
    "set_dismissed_close_dialog"sv, "set_last_selected_game"sv, "set_dismissed_ptr_warning"sv,
    // Feeds.
    "get_latest_news"sv, "get_all_realms"sv,
    // The game library and its child windows.
    "list_installs"sv, "probe_install"sv, "launch_game"sv, "get_running_games"sv,
    "uninstall_game"sv, "uninstall_game_ptr"sv, "set_game_data_version"sv, "clear_game_cache"sv,
    "show_in_explorer"sv, "open_install_window_cmd"sv, "open_locate_window_cmd"sv,
    "open_settings_window_cmd"sv,
    // Downloads and updates.
    "start_install"sv, "list_active_downloads"sv, "list_pending_downloads"sv, "pause_install"sv,
    "resume_install"sv, "cancel_install"sv,
    // The previous launcher's import.
    "legacy_status"sv, "apply_migration"sv, "skip_migration"sv, "cleanup_legacy_install"sv};

// Inside this namespace the plain name kSettings means this list; the table of settings has to be
// written settings::kSettings, as the loop in bits_by_command does.
constexpr std::array kSettings{"consume_pending_settings_game_id"sv,
                               "reset_dismissed_dialogs"sv,
                               "get_geolocation_is_russian"sv,
                               "list_installs"sv,
                               "uninstall_game"sv,
                               "uninstall_game_ptr"sv,
                               "set_game_language"sv,
                               "set_game_executable"sv,
                               "set_game_install_path"sv,
                               "set_game_disable_autologin"sv,
                               "set_game_extra_args"sv,
                               "set_game_ptr_executable"sv,
                               "set_game_ptr_language"sv,
                               "set_game_ptr_disable_autologin"sv,
                               "set_game_ptr_extra_args"sv,
                               "show_in_explorer"sv,
                               "get_changelog"sv,
                               "export_diagnostics"sv,
                               "diagnostics_suggested_filename"sv};

constexpr std::array kInstall{"consume_pending_install_game_id"sv, "get_disk_info"sv,
                              "scan_install_path"sv, "start_install"sv};

constexpr std::array kLocate{"consume_pending_locate_game_id"sv, "probe_install"sv,
                             "save_install"sv};

// A row's position is its bit number in every mask and the order in which windows_calling returns
// labels. The rows only point at the arrays above, which last as long as the program. Splash sets
// neither flag, so its three names are all it may call.
constexpr std::array<WindowCommands, 6> kWindows{{
    {.label = "splash", .commands = kSplash},
    {.label = "login", .reads_every_setting = true, .commands = kLogin},
    {.label = "main", .reads_every_setting = true, .commands = kMain},
    {.label = "settings",
     .reads_every_setting = true,
     .writes_every_setting = true,
     .commands = kSettings},
    {.label = "install", .reads_every_setting = true, .commands = kInstall},
    {.label = "locate", .reads_every_setting = true, .commands = kLocate},
}};

// One bit per window of kWindows, indexed like command_table().
using WindowBits = std::uint8_t;
// Six windows fit the eight bits; a ninth row stops the build here until WindowBits is widened.
static_assert(kWindows.size() <= 8 * sizeof(WindowBits));

[[noreturn]] void bad_list(std::string_view label, std::string_view name) {
  // A string_view need not end in a null character, so each text is printed with its length, which
  // printf takes as an int.
  std::fprintf(stderr, "ipc: the %.*s window's list names `%.*s`, which is no command\n",
               static_cast<int>(label.size()), label.data(), static_cast<int>(name.size()),
               name.data());
  std::abort();
}

// The static local is filled once, on the first call, even when threads arrive together; later
// calls only read it. Example: start_install is listed by main (row 2) and install (row 4), so its
// mask is 4 + 16 = 20.
const std::vector<WindowBits>& bits_by_command() {
  static const std::vector<WindowBits> bits = [] {
    std::vector<WindowBits> out(command_table().size());
    auto grant = [&](std::string_view label, std::string_view name, std::size_t window) {
      const CommandSpec* spec = find_command(name);
      if (!spec) bad_list(label, name);
      // Bits are added with OR, so a name granted twice, such as a setter that is both listed and
      // covered by a flag, changes nothing.
      out[command_index(*spec)] |= static_cast<WindowBits>(1u << window);
    };
    for (std::size_t window = 0; window < kWindows.size(); ++window) {
      const WindowCommands& entry = kWindows[window];
      for (std::string_view name : entry.commands) grant(entry.label, name, window);
      // Getters and setters pass through the same check as listed names, so a setting whose
      // command is absent from the table also aborts.
      for (const settings::SettingSpec& setting : settings::kSettings) {
        if (entry.reads_every_setting) grant(entry.label, setting.getter, window);
        if (entry.writes_every_setting) grant(entry.label, setting.setter, window);
      }
    }
    return out;
  }();
  return bits;
}

}  // namespace

std::span<const WindowCommands> window_commands() { return kWindows; }

// The command must be a row of command_table(), since its index is used without a check. With
// start_install's mask 20, install (row 4) gives 20 >> 4 = 1 and is allowed, while locate (row 5)
// gives 0 and is refused. An unknown or empty label matches no row and is refused.
bool window_may_call(std::string_view window, const CommandSpec& command) {
  const WindowBits granted = bits_by_command()[command_index(command)];
  for (std::size_t i = 0; i < kWindows.size(); ++i) {
    if (kWindows[i].label == window) return (granted >> i) & 1u;
  }
  return false;
}

// Empty when no window lists the command.
std::vector<std::string_view> windows_calling(const CommandSpec& command) {
  const WindowBits granted = bits_by_command()[command_index(command)];
  std::vector<std::string_view> labels;
  for (std::size_t i = 0; i < kWindows.size(); ++i) {
    if ((granted >> i) & 1u) labels.push_back(kWindows[i].label);
  }
  return labels;
}

}  // namespace velkarune::ipc
