#pragma once
// The window commands of the pages and the pending targets through which a page that opens a child
// window tells the child what to show: the open command stores the target, the child page takes it
// once with its consume command, and reopening a window that exists reloads its page so the page
// takes the new target.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "game/variant.h"

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::windows {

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

// The window commands (splash_done is the boot flow's and registered with it).
void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::windows
