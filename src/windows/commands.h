#pragma once
// The window commands of the pages and the pending targets through which a page that opens a child
// window tells the child what to show: the open command stores the target, the child page takes it
// once with its consume command, and reopening a window that exists reloads its page so the page
// takes the new target.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/runtime.h"
#include "game/variant.h"
#include "ipc/command.h"

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::windows {

using ipc::CommandResult;

// A mutex around an optional value, held only for the write or the take.
template <class Value>
class PendingTarget {
 public:
  void set(std::optional<Value> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // The value, leaving the target empty.
  std::optional<Value> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<Value> value_;
};

struct SettingsTarget {
  std::uint32_t game_id = 0;
  game::GameVariant variant = game::GameVariant::Live;
  bool operator==(const SettingsTarget&) const = default;
};

struct PendingLocateGameId : PendingTarget<std::uint32_t> {
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::windows::commands::PendingLocateGameId";
};
struct PendingInstallGameId : PendingTarget<std::uint32_t> {
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::windows::commands::PendingInstallGameId";
};
struct PendingSettingsTarget : PendingTarget<SettingsTarget> {
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::windows::commands::PendingSettingsTarget";
};

CommandResult open_main_window_cmd(App& app);
CommandResult open_login_window_cmd(App& app);
// One INFO line with the target "splash", the message exactly the text.
CommandResult splash_log(const std::string& message);

// Open a child window (tasks): store the target, create the window or reload its page, centre it
// over "main" and make "main" its owner when "main" exists, show and focus it, send
// "<label>:opened".
Task<CommandResult> open_locate_window_cmd(App& app, std::uint32_t game_id);
Task<CommandResult> open_install_window_cmd(App& app, std::uint32_t game_id);
// No game id clears the target; no variant means live.
Task<CommandResult> open_settings_window_cmd(App& app, std::optional<std::uint32_t> game_id,
                                             std::optional<game::GameVariant> variant);

CommandResult close_locate_window_cmd(App& app);
CommandResult close_install_window_cmd(App& app);
CommandResult close_settings_window_cmd(App& app);

// The id as a number, or null; a second take answers null.
CommandResult consume_pending_locate_game_id(PendingLocateGameId& pending);
CommandResult consume_pending_install_game_id(PendingInstallGameId& pending);
// {"gameId", "variant"} or null.
CommandResult consume_pending_settings_game_id(PendingSettingsTarget& pending);

// The window commands (splash_done is the boot flow's and registered with it).
void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::windows
