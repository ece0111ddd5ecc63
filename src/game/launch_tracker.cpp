/*
 * Records which games run and tells the pages when that changes. track_launch registers a started
 * child and spawns two independent tasks: one announces the game's first visible window, the other
 * waits for the process to end, reaps it and undoes the registration. Two views share one mutex:
 * running_, whose insert and erase decide whether an event is due, and live_copies_, a count of
 * processes per game. Events are posted to the main thread.
 */
#include "game/launch_tracker.h"
#include "game/launch_tracker_internal.h"

#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>

#include "core/event_table.h"
#include "core/logging.h"
#include "platform/wine_helper.h"
#include "shell/shell.h"

namespace velkarune::game {

namespace {

constexpr std::string_view kTrackerTarget = "velkarune_launcher_lib::game::launch_tracker";
constexpr std::string_view kWatcherTarget = "velkarune_launcher_lib::game::window_watcher";

}  // namespace

LaunchPlatform linux_launch_platform(const std::optional<std::filesystem::path>& data_dir,
                                     std::chrono::seconds keyring_bound) {
  // Without a data_dir the registry gets no file path, not a default one. watch_game_window takes
  // its time only from now and sleep, so replacing these two puts it on another clock.
  return LaunchPlatform{
      .registry = platform::make_file_registry(
          data_dir ? std::optional(platform::registry_file_in(*data_dir)) : std::nullopt),
      .protector =
          platform::make_aes_gcm_protector(platform::make_secret_service_key_source(keyring_bound)),
      .find_wine_helper = &platform::find_wine_helper,
      .processes = platform::make_posix_process_control(),
      .open_window_list = &platform::open_x11_window_list,
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = &Runtime::sleep,
  };
}

bool LaunchTracker::insert(std::uint32_t game_id) {
  std::lock_guard lock(mutex_);
  // second is true only when the game was not yet in the set, so just the call that changed
  // something leads to an event.
  return running_.insert(game_id).second;
}

bool LaunchTracker::erase(std::uint32_t game_id) {
  std::lock_guard lock(mutex_);
  return running_.erase(game_id) > 0;
}

std::vector<std::uint32_t> LaunchTracker::running_games() const {
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is held, so the caller can walk through it while other threads
  // change the set.
  return {running_.begin(), running_.end()};
}

void LaunchTracker::copy_started(std::uint32_t game_id) {
  std::lock_guard lock(mutex_);
  // operator[] creates a missing entry with 0, so the first copy of a game brings it to 1.
  ++live_copies_[game_id];
}

void LaunchTracker::copy_ended(std::uint32_t game_id) {
  std::lock_guard lock(mutex_);
  auto found = live_copies_.find(game_id);
  // Of two copies the first end leaves 1 and the second removes the entry. Entries thus stay at 1
  // or more, which lets has_live_copies and games_with_live_copies test for presence alone. An
  // unknown game is ignored, so the count cannot wrap below 0.
  if (found != live_copies_.end() && --found->second == 0) live_copies_.erase(found);
}

std::vector<std::uint32_t> LaunchTracker::games_with_live_copies() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> games;
  for (const auto& [game_id, copies] : live_copies_) games.push_back(game_id);
  return games;
}

bool LaunchTracker::has_live_copies(std::uint32_t game_id) const {
  std::lock_guard lock(mutex_);
  return live_copies_.contains(game_id);
}

namespace {

// "game:running_changed" {"game_id", "running"} to every page, sent on the main thread; a failure
// is logged.
void emit_running_changed(App& app, std::uint32_t game_id, bool running) {
  // The lambda runs after this function has returned: the id and the flag are therefore captured
  // by value, and app must outlive the posted call.
  app.runtime.post_main([&app, game_id, running] {
    OrderedJson payload = {{"game_id", game_id}, {"running", running}};
    if (auto sent = app.shell.emit(events::kGameRunningChanged, payload); !sent) {
      log::warn(kTrackerTarget, "emit running_changed failed",
                {log::field("err", sent.error()), log::field("game_id", game_id),
                 log::field("running", running)});
    }
  });
}

}  // namespace

void emit_window_shown(App& app, std::uint32_t game_id) {
  app.runtime.post_main([&app, game_id] {
    OrderedJson payload = {{"game_id", game_id}};
    if (auto sent = app.shell.emit(events::kGameWindowShown, payload); !sent) {
      log::warn(kWatcherTarget, "emit window_shown failed",
                {log::field("err", sent.error()), log::field("game_id", game_id)});
    }
  });
}

void mark_game_running(LaunchTracker& tracker, App& app, std::uint32_t game_id) {
  if (tracker.insert(game_id)) emit_running_changed(app, game_id, true);
}

void mark_game_stopped(LaunchTracker& tracker, App& app, std::uint32_t game_id) {
  if (tracker.erase(game_id)) emit_running_changed(app, game_id, false);
}

namespace {

// Any visible top-level window of the process counts, whatever its class, title or size.
bool is_visible_window_of(const platform::TopLevelWindow& window, int pid) {
  return window.visible && window.pid == pid;
}

}  // namespace

// Polls until a visible window appears, the process ends or the time is up; only the process's end
// sends no event. platform is taken by value because the task runs on after its starter has
// returned.
Task<void> watch_game_window(App& app, LaunchPlatform platform, int pid, std::uint32_t game_id) {
  auto opened = platform.processes->open(pid);
  std::optional<platform::ProcessWatch> process;
  if (opened) {
    process.emplace(std::move(*opened));
  } else {
    log::warn(kWatcherTarget, "OpenProcess(SYNCHRONIZE) failed, watcher won't early-bail",
              {log::field("pid", pid)});
  }
  auto listed = platform.open_window_list();
  std::unique_ptr<platform::WindowList> windows;
  if (listed) {
    windows = std::move(*listed);
  } else {
    // Without a display nothing can be seen: the watcher ends by the process's end or the limit.
    log::warn(kWatcherTarget, "window list unavailable",
              {log::field("err", listed.error()), log::field("pid", pid)});
  }

  const auto start = platform.now();
  for (;;) {
    // The cast drops the fraction, so 29.9 seconds still count as 29 and the limit takes effect
    // from 30 full seconds on.
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(platform.now() - start);
    if (waited.count() > 29) {
      log::warn(kWatcherTarget, "window-watch timed out, emitting anyway",
                {log::field("game_id", game_id), log::field("pid", pid)});
      emit_window_shown(app, game_id);
      co_return;
    }
    // Tested before the window list, so a game found to have ended is not announced as shown. When
    // the process could not be opened this test is skipped.
    if (process && process->has_exited()) {
      log::debug(kWatcherTarget, "process exited before window appeared, bailing",
                 {log::field("game_id", game_id), log::field("pid", pid)});
      co_return;
    }
    if (windows) {
      platform::WindowList& list = *windows;
      auto has_visible_window = [&list, pid] {
        auto all = list.top_level_windows();
        // A failed listing counts as nothing seen in this round; the next round asks again.
        if (!all) return false;
        for (const auto& window : *all) {
          if (is_visible_window_of(window, pid)) return true;
        }
        return false;
      };
      // The listing may block, so it runs on the blocking pool. The coroutine waits for it, so the
      // list is not used by two rounds at once and outlives the lambda's reference.
      auto found = co_await app.runtime.run_blocking(has_visible_window);
      if (found) {
        emit_window_shown(app, game_id);
        co_return;
      }
    }
    co_await platform.sleep(kWindowWatchInterval);
  }
}

namespace {

// Starts watch_game_window for one launch and forgets it.
void spawn_window_watcher(App& app, const LaunchPlatform& platform, int pid,
                          std::uint32_t game_id) {
  app.runtime.spawn(watch_game_window(app, platform, pid, game_id), "game window watcher");
}

}  // namespace

Task<void> wait_child_exit(std::shared_ptr<LaunchTracker> tracker, App& app,
                           platform::ChildProcess child, std::uint32_t game_id) {
  // The pidfd turns readable when the process ends; waiting on it holds no thread for the game's
  // whole life. Without one the wait below blocks a thread of the blocking pool instead.
  if (const int fd = child.pidfd() >= 0 ? ::dup(child.pidfd()) : -1; fd >= 0) {
    auto executor = co_await asio::this_coro::executor;
    // The descriptor closes its fd when destroyed, hence the dup above: the child's own pidfd
    // stays open.
    asio::posix::stream_descriptor ended(executor, fd);
    asio::error_code ignored;
    // redirect_error stores a failure instead of throwing it. After a failed wait the code simply
    // goes on to child.wait(), which then does the waiting itself.
    auto token = asio::redirect_error(asio::use_awaitable, ignored);
    co_await ended.async_wait(asio::posix::stream_descriptor::wait_read, token);
  }
  // Reaps the child; a failed wait counts as ended.
  (void)co_await app.runtime.run_blocking([&child] { return child.wait(); });
  // The count drops before the stop event is posted, so whoever handles the event already finds
  // this copy gone.
  tracker->copy_ended(game_id);
  mark_game_stopped(*tracker, app, game_id);
}

void track_launch(std::shared_ptr<LaunchTracker> tracker, App& app, std::uint32_t game_id,
                  platform::ChildProcess child) {
  // Registration comes before both tasks, so even a process that ends at once has an entry to
  // remove. The pid is read for the watcher before child is moved into the exit waiter, which owns
  // it from then on.
  tracker->copy_started(game_id);
  mark_game_running(*tracker, app, game_id);
  spawn_window_watcher(app, tracker->platform(), child.pid(), game_id);
  app.runtime.spawn(wait_child_exit(tracker, app, std::move(child), game_id), "game exit waiter");
}

}  // namespace velkarune::game
