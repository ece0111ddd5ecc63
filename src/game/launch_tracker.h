#pragma once
// Which games are running, and when a started game's first window has appeared. LaunchTracker
// holds the set of running game ids (ids, not processes: two copies of one game are one entry);
// marking a game running or stopped tells every page through "game:running_changed". Per launch
// an exit waiter marks the game stopped when its process ends (the first copy of a game to end
// takes the id out of the set, though another may still run), and a window watcher sends
// "game:window_shown" once a visible window of the process shows up, or after 30 s, or never when
// the process ends first.
//
// The tracker also carries the operating-system services that a launch uses (LaunchPlatform), so
// tests hand in fakes with the tracker they register.
//
// Beside the set the tracker counts each game's started copies whose process has not ended yet:
// what refuses to delete a game's files asks that count, so a second copy still running keeps its
// files after the first one ended.
//
// Threads: the set and the counts are guarded by a mutex held only to insert, remove or copy;
// events are sent on the main thread after it is released. Waiters wait on the process's pidfd
// without holding a thread; watchers poll every 250 ms, their window queries on the blocking pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "core/runtime.h"
#include "platform/data_protection.h"
#include "platform/game_process.h"
#include "platform/registry.h"
#include "platform/window_list.h"

namespace velkarune::game {

struct LaunchPlatform {
  // The launcher's own hive file and protection: only for a native game where no Wine is installed.
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<platform::DataProtector> protector;
  // The helper that writes launch options inside the game's Wine prefix; none: not installed.
  std::function<std::optional<std::filesystem::path>()> find_wine_helper;
  std::shared_ptr<platform::ProcessControl> processes;
  std::function<Result<std::unique_ptr<platform::WindowList>, std::string>()> open_window_list;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<Task<void>(std::chrono::steady_clock::duration)> sleep;
};

// The Linux services: the hive file in the application-data folder (none: every registry write
// fails), AES-GCM under the Secret Service key (each of its calls bounded by keyring_bound), the
// installed Wine helper, posix_spawn, the X11 client list, the steady clock and the runtime's
// timers.
LaunchPlatform linux_launch_platform(const std::optional<std::filesystem::path>& data_dir,
                                     std::chrono::seconds keyring_bound);

class LaunchTracker {
 public:
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::game::launch_tracker::LaunchTracker";

  explicit LaunchTracker(LaunchPlatform platform) : platform_(std::move(platform)) {}

  // True when the id was not in the set yet.
  bool insert(std::uint32_t game_id);
  // True when the id was in the set.
  bool erase(std::uint32_t game_id);
  // The ids in the set, in ascending order.
  std::vector<std::uint32_t> running_games() const;

  // A copy of the game started, and one whose process ended (none counted: nothing happens).
  void copy_started(std::uint32_t game_id);
  void copy_ended(std::uint32_t game_id);
  // The games with a started copy whose process has not ended, in ascending order.
  std::vector<std::uint32_t> games_with_live_copies() const;
  bool has_live_copies(std::uint32_t game_id) const;

  const LaunchPlatform& platform() const { return platform_; }

 private:
  mutable std::mutex mutex_;
  std::set<std::uint32_t> running_;
  std::map<std::uint32_t, std::uint32_t> live_copies_;  // never holds a count of 0
  LaunchPlatform platform_;
};

inline constexpr auto kWindowWatchLimit = std::chrono::seconds(30);
inline constexpr auto kWindowWatchInterval = std::chrono::milliseconds(250);

// A started game: its copy counted, mark_game_running, the window watcher and the exit waiter,
// neither awaited.
void track_launch(std::shared_ptr<LaunchTracker> tracker, App& app, std::uint32_t game_id,
                  platform::ChildProcess child);

}  // namespace velkarune::game
