#pragma once
// Starting an installed game client. With automatic login the launcher first asks the service
// for a one-time login ticket, protects it for the current user, writes it with the portal
// address under the client's launch-options key and starts the client with "-launcherlogin";
// the client reads those values at start. Without it the executable starts directly with the
// player's extra arguments. Either way the process goes to the launch tracker, the game's
// last_played is set and the main window stays, is minimized or is hidden as the setting
// game_launch_behavior says.
//
// On Linux the client is usually a Windows program under Wine: its launch options go into its Wine
// prefix through the launcher's Wine helper, and it starts through Wine in that prefix; only a
// native game where no Wine is installed keeps them in the launcher's own hive file. A native
// start is posix_spawn. An elevated start is refused: no game runs as root.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/velkarune.h"
#include "core/app.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/store.h"
#include "game/launch_tracker.h"
#include "game/variant.h"
#include "ipc/dispatcher.h"

namespace velkarune::game {

inline constexpr std::string_view kLaunchOptionsKey =
    "Software\\Velkarune Servers Game\\Battle.net\\Launch Options\\WoW";
// The client unprotects the ticket with these; they are fixed.
inline constexpr std::string_view kTicketDescription = "DaZirorure";
inline constexpr std::array<std::uint8_t, 16> kTicketEntropy{
    0x3b, 0x19, 0xd0, 0x7a, 0x5e, 0x62, 0xc4, 0x8f, 0x91, 0xad, 0x07, 0xe3, 0xb5, 0xd2, 0x68, 0x1c};

struct LaunchRequest {
  std::uint32_t game_id = 0;
  GameVariant variant = GameVariant::Live;
  bool supports_autologin = false;
  bool proxy_russian = false;
};

struct ResolvedExecutable {
  std::filesystem::path folder;
  std::string executable;  // relative to the folder, each part spelled as found on disk
  bool operator==(const ResolvedExecutable&) const = default;
};

// The install (or PTR) folder and the executable's name, found without regard to case, or
// InvalidInput naming what is missing.
Result<ResolvedExecutable> resolve_install_executable(StoreRegistry& stores, std::uint32_t game_id,
                                                      GameVariant variant);

// Sets last_played of the record (or of its PTR) to now in whole seconds since 1970 (0 before);
// no record: nothing. A failed write is ignored; no "installs:changed" is sent.
void set_last_played(StoreRegistry& stores, std::uint32_t game_id, GameVariant variant,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

Task<Result<void>> launch_game(App& app, std::shared_ptr<api::ApiClient> api,
                               std::shared_ptr<LaunchTracker> tracker, LaunchRequest request);

// The shell start of the ticket road's fallback: verb "open" runs the executable through Wine,
// "runas" is refused. Internal with the failure's text.
Result<platform::ChildProcess> spawn_via_shell_execute(platform::ProcessControl& processes,
                                                       const std::filesystem::path& executable,
                                                       const std::filesystem::path& working_dir,
                                                       std::string_view extra_args,
                                                       std::string_view verb);

// Keeps, minimizes or hides "main" by game_launch_behavior; failures are logged. Main thread.
void apply_game_launch_behavior(App& app);

// Pieces of Unicode white space dropped: "  -a \t -b " gives "-a", "-b".
std::vector<std::string> split_unicode_whitespace(std::string_view text);
// "\"{exe}\" -launcherlogin {trimmed args}", without the trailing blank when there are none.
std::string ticket_command_line(const std::filesystem::path& executable,
                                std::string_view extra_args);
// "-launcherlogin {trimmed args}", or "-launcherlogin".
std::string launcher_login_parameters(std::string_view extra_args);
// A path without a leading "\\?\".
std::string strip_verbatim_prefix(std::string path);

// launch_game and get_running_games.
void register_launch_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::game
