#include "game/launch_tracker_internal.h"

#include "core/logging.h"
#include "fakes/game/launch_world.h"

namespace velkarune::game {
namespace {

namespace fs = std::filesystem;
using platform::TopLevelWindow;

class Tracker : public ::testing::Test {
 protected:
  // A platform whose clock moves only by the watcher's sleeps, with the scripted windows.
  LaunchPlatform watched(std::vector<std::vector<TopLevelWindow>> snapshots) {
    LaunchPlatform platform = world_.tracker->platform();
    // The script is shared between the fixture and the platform's callback: the watcher owns the
    // WindowList it opens, yet the test still reads the query count from lists_ afterwards.
    auto list = std::make_shared<testing::ScriptedWindowList>(std::move(snapshots));
    lists_.push_back(list);
    platform.open_window_list =
        [list]() -> Result<std::unique_ptr<platform::WindowList>, std::string> {
      // The callback has to hand out a unique_ptr, which cannot share ownership, so this wrapper
      // holds the shared script and forwards to it. A second open goes on with the same script.
      struct Shared : platform::WindowList {
        std::shared_ptr<testing::ScriptedWindowList> inner;
        Result<std::vector<TopLevelWindow>, std::string> top_level_windows() override {
          return inner->top_level_windows();
        }
      };
      auto out = std::make_unique<Shared>();
      out->inner = list;
      return std::unique_ptr<platform::WindowList>(std::move(out));
    };
    clock_.install(platform);
    return platform;
  }

  // A real process that keeps running until the test stops it.
  platform::ChildProcess running_standin() {
    const fs::path folder = world_.fixture.temp() / "running";
    auto exe = testing::install_standin(folder, "Wow.exe");
    testing::configure_standin(folder, "stay=1\n");
    auto child = world_.processes->spawn(platform::SpawnRequest{exe, {}, folder, false});
    EXPECT_TRUE(child.ok());
    return std::move(*child);
  }

  // The tests read the counts right after this call, so it has to return only when the watcher is
  // done. The values go in as coroutine parameters, not captures: parameters are kept in the
  // coroutine's frame, while captures end with the closure.
  void watch(const LaunchPlatform& platform, int pid, std::uint32_t game_id = 4) {
    world_.fixture.run([](App& app, LaunchPlatform p, int process, std::uint32_t id) -> Task<int> {
      co_await watch_game_window(app, std::move(p), process, id);
      co_return 0;
    }(world_.fixture.app(), platform, pid, game_id));
  }

  // The window events sent so far (the posted ones have reached the main thread).
  std::size_t shown() {
    world_.fixture.on_main([] { return 0; });
    return world_.events("game:window_shown").size();
  }

  testing::LaunchWorld world_;
  testing::ManualClock clock_;
  std::vector<std::shared_ptr<testing::ScriptedWindowList>> lists_;
  log::Capture logs_;
};

TEST_F(Tracker, RunningChangesAreSentOnlyWhenTheSetChanges) {
  auto& app = world_.fixture.app();
  auto& tracker = *world_.tracker;
  EXPECT_EQ(world_.call("get_running_games", Json::object()).value.dump(), "[]");
  mark_game_running(tracker, app, 4);
  mark_game_running(tracker, app, 4);
  mark_game_running(tracker, app, 9);
  EXPECT_EQ(world_.call("get_running_games", Json::object()).value.dump(), "[4,9]");
  mark_game_stopped(tracker, app, 4);
  mark_game_stopped(tracker, app, 4);
  mark_game_stopped(tracker, app, 77);

  // Six calls give three events: the second start of 4, the second stop of 4 and the stop of 77,
  // which never ran, leave the set as it was.
  auto changes = world_.events("game:running_changed", 3);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].dump(), R"({"game_id":4,"running":true})");
  EXPECT_EQ(changes[1].dump(), R"({"game_id":9,"running":true})");
  EXPECT_EQ(changes[2].dump(), R"({"game_id":4,"running":false})");
  EXPECT_EQ(world_.call("get_running_games", Json::object()).value.dump(), "[9]");
}

TEST_F(Tracker, AFailedEmitIsLogged) {
  world_.fixture.shell().fail("emit", "no pages");
  mark_game_running(*world_.tracker, world_.fixture.app(), 4);
  emit_window_shown(world_.fixture.app(), 4);
  world_.fixture.on_main([] { return 0; });  // the posted emits have run
  EXPECT_TRUE(logs_.contains(log::Level::Warn, "emit running_changed failed"));
  EXPECT_TRUE(logs_.contains(log::Level::Warn, "emit window_shown failed"));
  // The id stays in the set although its event was not delivered: the set does not depend on the
  // pages.
  EXPECT_EQ(world_.tracker->running_games(), std::vector<std::uint32_t>{4});
}

TEST_F(Tracker, TheWatcherSendsOnTheFirstVisibleWindowOfTheProcess) {
  auto child = running_standin();
  const int pid = child.pid();
  // A hidden window of the game and a visible one of another process do not count.
  auto platform = watched({{TopLevelWindow{1, pid, false}, TopLevelWindow{2, pid + 1, true}},
                           {TopLevelWindow{3, std::nullopt, true}},
                           {TopLevelWindow{1, pid, false}, TopLevelWindow{4, pid, true}}});
  watch(platform, pid);
  // Snapshot 1 fails on visibility and on the pid, snapshot 2 has a window without a known pid,
  // snapshot 3 holds window 4, visible and owned by the game. Three queries with a sleep in
  // between make two sleeps.
  EXPECT_EQ(lists_[0]->queries, 3);
  EXPECT_EQ(clock_.sleeps.size(), 2u);
  EXPECT_EQ(clock_.sleeps[0], kWindowWatchInterval);
  EXPECT_EQ(shown(), 1u);
  EXPECT_EQ(world_.events("game:window_shown")[0].dump(), R"({"game_id":4})");
  testing::stop_standins(world_.fixture.temp() / "running");
  (void)child.wait();
}

TEST_F(Tracker, TheWatcherGivesUpAfterThirtySecondsAndSendsAnyway) {
  auto child = running_standin();
  auto platform = watched({{}});
  watch(platform, child.pid());
  // Checks at 0, 0.25, ... 29.75 s; the one at 30 s sends.
  EXPECT_EQ(lists_[0]->queries, 120);
  // 120 sleeps of 0.25 s add up to 30 s. The last sleep follows the last query, so the watcher
  // wakes at the limit and sends without looking again.
  EXPECT_EQ(clock_.sleeps.size(), 120u);
  EXPECT_EQ(shown(), 1u);
  EXPECT_TRUE(logs_.contains(log::Level::Warn, "window-watch timed out, emitting anyway"));
  testing::stop_standins(world_.fixture.temp() / "running");
  (void)child.wait();
}

TEST_F(Tracker, AProcessThatEndsFirstEndsTheWatcherWithoutAnEvent) {
  auto child = running_standin();
  // The child is reaped at the very end of the test: until then its pid stays taken and cannot
  // pass to an unrelated process.
  const int pid = child.pid();
  testing::stop_standins(world_.fixture.temp() / "running");
  // Ended but not reaped: its pidfd says it is gone.
  ASSERT_TRUE(platform::make_posix_process_control()->open(pid).ok());
  auto watch_handle = platform::make_posix_process_control()->open(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!watch_handle->has_exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto platform = watched({{}});
  watch(platform, pid);
  // Zero queries: the exit check comes before the first look at the windows.
  EXPECT_EQ(lists_[0]->queries, 0);
  EXPECT_TRUE(logs_.contains(log::Level::Debug, "process exited before window appeared, bailing"));
  EXPECT_EQ(shown(), 0u);
  (void)child.wait();
}

TEST_F(Tracker, AWatcherThatCannotOpenTheProcessStillSendsOnAWindowOrAtTheLimit) {
  auto child = running_standin();
  const int pid = child.pid();
  world_.processes->open_refused = true;
  // The first snapshot is empty and the second has the window, so the event comes from the second
  // query, well before the limit.
  watch(watched({{}, {TopLevelWindow{5, pid, true}}}), pid);
  EXPECT_TRUE(logs_.contains(log::Level::Warn,
                             "OpenProcess(SYNCHRONIZE) failed, watcher won't early-bail"));
  EXPECT_EQ(shown(), 1u);

  // Without a window list either, only the limit ends it.
  auto platform = watched({{}});
  platform.open_window_list = []() -> Result<std::unique_ptr<platform::WindowList>, std::string> {
    return Failure{std::string("cannot connect to the X server")};
  };
  watch(platform, pid);
  // The count goes from 1 to 2: a window list that fails to open does not cost the event, it only
  // delays it to the limit.
  EXPECT_EQ(world_.events("game:window_shown", 2).size(), 2u);
  testing::stop_standins(world_.fixture.temp() / "running");
  (void)child.wait();
}

TEST_F(Tracker, TheExitWaiterStopsTheGameWhenItsProcessEnds) {
  auto child = running_standin();
  mark_game_running(*world_.tracker, world_.fixture.app(), 6);
  // The child is moved into the waiter, which owns it from here, so this test has no wait() of its
  // own.
  world_.fixture.runtime().spawn(
      wait_child_exit(world_.tracker, world_.fixture.app(), std::move(child), 6));
  EXPECT_EQ(world_.tracker->running_games(), std::vector<std::uint32_t>{6});
  testing::stop_standins(world_.fixture.temp() / "running");
  EXPECT_TRUE(world_.wait_until_idle());
  auto changes = world_.events("game:running_changed", 2);
  ASSERT_EQ(changes.size(), 2u);
  // changes[0] is the start sent by mark_game_running, changes[1] the stop sent by the waiter.
  EXPECT_EQ(changes[1].dump(), R"({"game_id":6,"running":false})");
}

}  // namespace
}  // namespace velkarune::game
