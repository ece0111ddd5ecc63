/*
 * Pins down the JSON a progress record turns into, then the route such records take to the shell.
 * The first two tests call the converters directly and compare exact text, so a renamed or
 * reordered key fails them. The last one emits from a task and then from the main thread, and
 * reads back what the headless shell recorded.
 */
#include "download/progress_events_internal.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/run_task.h"

namespace velkarune::download {
namespace {

TEST(ProgressEvents, RecordKeepsEveryKeyInOrder) {
  DownloadProgress progress;
  progress.game_id = 7;
  progress.state = DownloadState::Downloading;
  // The largest 64-bit value, 2^64 - 1, must come out digit for digit; a detour through a double
  // would round it, as doubles hold every whole number only up to 2^53.
  progress.completed_bytes = 18446744073709551615ull;
  progress.total_bytes = 5;
  progress.download_speed = 3;
  progress.active_chunks = 2;
  progress.scanned_files = 1;
  progress.total_files = 4;
  EXPECT_EQ(
      dump_ordered(progress_to_json(progress)),
      R"({"gameId":7,"state":"downloading","completedBytes":18446744073709551615,"totalBytes":5,)"
      R"("downloadSpeed":3,"activeChunks":2,"scannedFiles":1,"totalFiles":4,"error":null})");
  // With no error the key stays and holds null; once set, the quotes and the newline must be
  // escaped to keep the text one valid JSON string.
  progress.error = "say \"no\"\nnow";
  EXPECT_EQ(progress_to_json(progress)["error"].dump(), R"("say \"no\"\nnow")");
}

TEST(ProgressEvents, StatesAsText) {
  const std::pair<DownloadState, const char*> cases[] = {
      {DownloadState::Pending, "pending"},         {DownloadState::Scanning, "scanning"},
      {DownloadState::Downloading, "downloading"}, {DownloadState::Paused, "paused"},
      {DownloadState::Extracting, "extracting"},   {DownloadState::Completed, "completed"},
      {DownloadState::Failed, "failed"},
  };
  for (auto [state, text] : cases) EXPECT_EQ(to_text(state), text);
}

// Emissions from tasks reach every page on the main thread, in the order they were made.
TEST(ProgressEvents, EmittedFromTasksInOrderOnTheMainThread) {
  testing::AppFixture fixture({.no_data_dir = true, .blocking_threads = 1});
  testing::MainLoopThread& main = fixture.main();
  Runtime& runtime = fixture.runtime();
  shell::HeadlessShell& shell = fixture.shell();
  App& app = fixture.app();

  // The app is a parameter, not a capture: a coroutine's frame keeps its parameters, while
  // captures stay in the lambda object and dangle if the task outlives it.
  testing::run_task(runtime, [](App& app) -> Task<bool> {
    DownloadProgress first;
    first.game_id = 1;
    (void)emit_progress(app, std::move(first));
    emit_failed(app, 7, "cancelled");
    co_return true;
  }(app));
  // A last emission on the main thread runs after the queued ones.
  auto direct = main.run_sync([&] {
    DownloadProgress last;
    last.game_id = 9;
    last.state = DownloadState::Completed;
    return emit_progress(app, std::move(last)).ok();
  });
  EXPECT_TRUE(direct);
  runtime.shutdown();

  auto events = shell.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "download:progress");
  EXPECT_EQ(events[0].payload["gameId"], 1);
  // A failure carries only the id, state and error text; the counters stay at zero.
  EXPECT_EQ(dump_ordered(events[1].payload),
            R"({"gameId":7,"state":"failed","completedBytes":0,"totalBytes":0,"downloadSpeed":0,)"
            R"("activeChunks":0,"scannedFiles":0,"totalFiles":0,"error":"cancelled"})");
  EXPECT_EQ(events[2].payload["state"], "completed");
}

}  // namespace
}  // namespace velkarune::download
