/*
 * Covers work pushed to blocking threads while a task waits for it with a time limit. The first
 * test takes a single job through its three outcomes: a value, an error text and no answer yet.
 * The second starts the early checks of a game folder, which are two such jobs, and waits for each
 * in turn.
 */
#include "download/start_preparation.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/run_task.h"
#include "support/temp_dir.h"

namespace velkarune::download {
namespace {

using std::chrono::milliseconds;

TEST(BlockingJob, GivesTheValueTheFailureTextOrNothingOnceTheLimitRanOut) {
  Runtime runtime(nullptr, 2, 2);
  auto value = BlockingJob<int>::start(runtime, [] { return 7; });
  auto got = testing::run_task(runtime, value->wait_within(milliseconds(5'000)));
  // Two layers to check: the outer one is empty when the limit ran out, the inner one tells a
  // value from a failure.
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value(), 7);

  auto thrown = BlockingJob<int>::start(runtime, []() -> int { throw std::runtime_error("boom"); });
  got = testing::run_task(runtime, thrown->wait_within(milliseconds(5'000)));
  ASSERT_TRUE(got && !got->ok());
  EXPECT_EQ(got->error(), "boom");

  // A job still running when the limit passes gives nothing; it goes on and ends on its own.
  std::atomic<bool> release{false};
  // The job holds a reference to the flag, so it must have ended before this scope does; the
  // second wait below sees to that.
  auto slow = BlockingJob<int>::start(runtime, [&release] {
    while (!release.load()) std::this_thread::sleep_for(milliseconds(1));
    return 1;
  });
  got = testing::run_task(runtime, slow->wait_within(milliseconds(20)));
  EXPECT_FALSE(got);
  release = true;
  // The same job is waited for again: running out of time neither cancels it nor loses its result.
  got = testing::run_task(runtime, slow->wait_within(milliseconds(5'000)));
  ASSERT_TRUE(got && got->ok());
  runtime.shutdown();
}

// The checks begun early read the same folder as those of the run task would.
TEST(StartPreparation, ScansTheFolderAndFindsALinkOnTheWay) {
  testing::TempDir dir;
  const auto game = dir / "game";
  testing::write_text(game / "Data" / "a.bin", "1234");
  testing::write_text(dir / "elsewhere" / "b.bin", "12");
  std::filesystem::create_directory_symlink(dir / "elsewhere", game / "Linked");
  // The hashes are placeholders that match no file, so an entry counts as present here without its
  // content being verified.
  Manifest manifest = {ManifestEntry{.path = "Data/a.bin", .sha256 = "ff", .size = 4},
                       ManifestEntry{.path = "Data/missing.bin", .sha256 = "ff", .size = 4},
                       ManifestEntry{.path = "Linked/b.bin", .sha256 = "ff", .size = 2}};

  Runtime runtime(nullptr, 2, 2);
  auto prepared = begin_start_preparation(runtime, game.string(), manifest);
  auto folder = testing::run_task(runtime, prepared->folder->wait_within(milliseconds(5'000)));
  ASSERT_TRUE(folder && folder->ok());
  const FolderScan& found = folder->value();
  // Data/a.bin and Linked/b.bin are found, the latter through the link; the flags follow the
  // manifest's order, with the missing file in the middle.
  EXPECT_EQ(found.scan.on_disk, 2u);
  EXPECT_EQ(found.scan.present, (std::vector<bool>{true, false, true}));
  ASSERT_TRUE(found.link);
  EXPECT_EQ(*found.link, game / "Linked");
  auto disk = testing::run_task(runtime, prepared->disk->wait_within(milliseconds(5'000)));
  EXPECT_TRUE(disk && disk->ok());
  runtime.shutdown();
}

}  // namespace
}  // namespace velkarune::download
