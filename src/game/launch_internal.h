#pragma once
// The steps behind game/launch.h, for game/launch.cpp and its tests only; other modules use
// game/launch.h.

#include <chrono>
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
#include "game/launch.h"
#include "game/launch_tracker.h"
#include "game/variant.h"

namespace velkarune::game {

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

}  // namespace velkarune::game
