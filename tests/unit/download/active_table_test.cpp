/*
 * Covers the coroutine read-write lock, the table of active downloads it guards, and the starting
 * values of a download entry and its tuner. Lock tests take guards directly with try_read() and
 * try_write(), or spawn coroutines that await them. Promises and atomics fix the order of events,
 * so no test relies on sleeping. Table entries are reached through a guard from read() or write(),
 * and the guard has to live as long as the entry is used. The lock and the flags are lent to the
 * coroutines by reference, so they must outlive them.
 */
#include "download/active_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include "support/run_task.h"

namespace velkarune::download {
namespace {

// Spins (without a clock) until the lock refuses a new reader: a writer is then queued or holding.
void wait_until_readers_are_held_back(AsyncRwLock& lock) {
  for (;;) {
    auto probe = lock.try_read();
    if (!probe) return;
    // The share is given back before the next try; a probe that kept it would itself hold the
    // queued writer out.
    probe.release();
    std::this_thread::yield();
  }
}

TEST(AsyncRwLock, ReadersShareAndWritersExclude) {
  AsyncRwLock lock;
  auto first = lock.try_read();
  auto second = lock.try_read();
  EXPECT_TRUE(first && second);
  // A writer needs the lock to itself, so it is refused until the second of the two readers has
  // gone.
  EXPECT_FALSE(lock.try_write());
  first.release();
  EXPECT_FALSE(lock.try_write());
  second.release();
  auto writer = lock.try_write();
  EXPECT_TRUE(writer);
  EXPECT_FALSE(lock.try_read());
  EXPECT_FALSE(lock.try_write());
  writer.release();
  // The guard is a temporary here and gives its share back at the end of the statement.
  EXPECT_TRUE(lock.try_read());
}

TEST(AsyncRwLock, AQueuedWriterHoldsBackLaterReadersAndGetsTheLockOnRelease) {
  Runtime runtime(nullptr, 2, 1);
  AsyncRwLock lock;
  auto reader = lock.try_read();
  ASSERT_TRUE(reader);

  std::promise<void> writer_has_it;
  std::promise<void> let_writer_go;
  auto go = let_writer_go.get_future().share();
  // The lambda captures nothing and takes what it needs as parameters. Parameters are kept in the
  // coroutine's frame, while captures would belong to the lambda object, which is gone once this
  // statement ends.
  runtime.spawn(
      [](AsyncRwLock& l, std::promise<void>& has, std::shared_future<void> leave) -> Task<void> {
        auto guard = co_await l.write();
        has.set_value();
        // This blocks with the guard held, so the write lock stays taken until the test sets the
        // promise.
        leave.wait();
      }(lock, writer_has_it, go));

  wait_until_readers_are_held_back(lock);  // the writer waits behind the reader
  std::atomic<bool> late_reader_in{false};
  std::promise<void> late_done;
  runtime.spawn([](AsyncRwLock& l, std::atomic<bool>& in, std::promise<void>& done) -> Task<void> {
    auto guard = co_await l.read();
    in = true;
    done.set_value();
  }(lock, late_reader_in, late_done));

  auto has = writer_has_it.get_future();
  reader.release();
  has.wait();
  // The writer is still waiting inside its guard, so a late reader that got in now would be
  // sharing the lock with it.
  EXPECT_FALSE(late_reader_in.load());  // not before the writer is done
  let_writer_go.set_value();
  late_done.get_future().wait();
  EXPECT_TRUE(late_reader_in.load());
  // The runtime is declared before the lock and the promises and so is destroyed after them; it is
  // stopped here while they still exist.
  runtime.shutdown();
}

TEST(AsyncRwLock, ReadersQueuedTogetherEnterTogether) {
  Runtime runtime(nullptr, 2, 1);
  AsyncRwLock lock;
  auto writer = lock.try_write();
  ASSERT_TRUE(writer);
  constexpr int kReaders = 3;
  std::atomic<int> inside{0};
  std::atomic<bool> leave{false};
  std::promise<void> all_inside;
  // The vector gets its full size at once and never grows, so the references handed to the
  // coroutines stay valid.
  std::vector<std::promise<void>> left(kReaders);
  for (int i = 0; i < kReaders; ++i) {
    runtime.spawn([](AsyncRwLock& l, std::atomic<int>& in, std::atomic<bool>& go,
                     std::promise<void>& all, std::promise<void>& out) -> Task<void> {
      {
        auto guard = co_await l.read();
        // The atomic increment yields 3 for just one reader, so the promise is set once; a second
        // set_value() would throw.
        if (++in == kReaders) all.set_value();
        // Each reader keeps its share until all have entered, yielding its thread meanwhile: only
        // possible if they hold the lock together.
        while (!go) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
      // This comes after the inner block has released the guard. Once all three are set no share
      // is left, and the try_write() at the end can succeed.
      out.set_value();
    }(lock, inside, leave, all_inside, left[i]));
  }
  wait_until_readers_are_held_back(lock);
  writer.release();
  all_inside.get_future().wait();
  EXPECT_FALSE(lock.try_write());
  leave = true;
  for (auto& l : left) l.get_future().wait();
  EXPECT_TRUE(lock.try_write());
  runtime.shutdown();
}

// Expects entry 1 to exist, since the found pointer is used unchecked. The write guard is held
// across the pause: if two tasks got in together, both could read 5 and both store 6.
Task<void> add_with_a_pause(ActiveDownloads& table, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto downloads = co_await table.write();
    auto* entry = downloads.find(1);
    const auto before = entry->completed_bytes;
    // Give other tasks the chance to run in the middle of the read-modify-write.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    entry->completed_bytes = before + 1;
  }
}

TEST(ActiveDownloads, WritersNeverInterleave) {
  Runtime runtime(nullptr, 4, 1);
  ActiveDownloads table;
  testing::run_task(runtime, [](ActiveDownloads& t) -> Task<int> {
    auto downloads = co_await t.write();
    downloads->emplace(1, registered_download(ActiveRegistration{.game_id = 1}, {}));
    co_return 0;
  }(table));

  constexpr int kTasks = 6;
  constexpr int kRounds = 200;
  std::vector<std::future<int>> done;
  for (int i = 0; i < kTasks; ++i) {
    // run_task() returns the task's value and so holds its caller until then. A thread for each
    // call lets the six tasks compete, and the explicit policy keeps std::async from putting the
    // work off until get().
    done.push_back(std::async(std::launch::async, [&] {
      return testing::run_task(runtime, [](ActiveDownloads& t) -> Task<int> {
        co_await add_with_a_pause(t, kRounds);
        co_return 0;
      }(table));
    }));
  }
  for (auto& d : done) d.get();

  const auto total = testing::run_task(runtime, [](ActiveDownloads& t) -> Task<std::uint64_t> {
    auto downloads = co_await t.read();
    co_return downloads.find(1)->completed_bytes;
  }(table));
  // 6 tasks times 200 rounds make 1200; a single lost update would give less.
  EXPECT_EQ(total, static_cast<std::uint64_t>(kTasks * kRounds));
  runtime.shutdown();
}

TEST(ActiveDownloads, RegistrationStartsInTheScanPhase) {
  // The time is passed in rather than read by the callee, so started_at can be compared exactly.
  const auto now = std::chrono::steady_clock::now();
  const Manifest manifest{{"Data/a.zip", "x", 10, {}}, {"Wow.exe", "y", 5, {}}};
  ActiveRegistration registration{.game_id = 4,
                                  .install_path = "/games/ptr",
                                  .language = "frFR",
                                  .executable = "WowT.exe",
                                  .variant = game::GameVariant::Ptr,
                                  .ptr_subfolder = "_ptr_",
                                  .ptr_version = "11.1.5",
                                  .previous_completed_bytes = 3};
  const auto entry = registered_download(std::move(registration), manifest, now);
  EXPECT_EQ(entry.game_id, 4u);
  EXPECT_EQ(entry.install_path, "/games/ptr");
  EXPECT_EQ(entry.language, "frFR");
  EXPECT_EQ(entry.executable, "WowT.exe");
  EXPECT_EQ(entry.variant, game::GameVariant::Ptr);
  EXPECT_EQ(entry.ptr_subfolder, "_ptr_");
  EXPECT_EQ(entry.ptr_version, "11.1.5");
  EXPECT_EQ(entry.completed_bytes, 3u);
  // The totals come from the manifest, 10 + 5 bytes in 2 files, while the 3 bytes already done
  // come from the registration.
  EXPECT_EQ(entry.total_bytes, 15u);
  EXPECT_EQ(entry.total_files, 2u);
  EXPECT_EQ(entry.started_at, now);
  EXPECT_TRUE(entry.verifying);
  EXPECT_FALSE(entry.verify_finished);
  EXPECT_EQ(entry.verify_target, 0u);
  EXPECT_TRUE(entry.gids.empty() && entry.zip_files.empty() && entry.base_urls.empty());
  EXPECT_TRUE(entry.gid_files.empty() && entry.retry_counts.empty());
  EXPECT_FALSE(entry.tuner.has_value());
}

TEST(TunerState, InitialSettingsByDiskKind) {
  const auto ssd = initial_tuner(DiskKind::Ssd);
  EXPECT_EQ((std::tuple{ssd.split, ssd.max_conn, ssd.concurrent}), (std::tuple{16u, 16u, 2u}));
  // An unknown disk gets the same cautious numbers as a hard disk but keeps its own kind.
  for (auto kind : {DiskKind::Hdd, DiskKind::Unknown}) {
    const auto tuner = initial_tuner(kind);
    EXPECT_EQ((std::tuple{tuner.split, tuner.max_conn, tuner.concurrent}),
              (std::tuple{2u, 4u, 1u}));
    EXPECT_EQ(tuner.disk, kind);
    EXPECT_FALSE(tuner.trial.has_value());
  }
}

}  // namespace
}  // namespace velkarune::download
