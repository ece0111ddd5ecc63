#include "core/async_rw_lock.h"

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_task.h"

namespace velkarune {
namespace {

// The order in which parked tasks got the lock.
class Journal {
 public:
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(what));
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// True once the lock was held and given back.
Task<bool> take(AsyncRwLock& lock, bool exclusive, Journal& journal, std::string name) {
  // Two statements: a conditional of guards around co_await is one of g++ 12's double destructions.
  if (exclusive) {
    auto guard = co_await lock.write();
    journal.add(name);
  } else {
    auto guard = co_await lock.read();
    journal.add(name);
  }
  co_return true;
}

// Spawns a task that takes the lock, and waits until it is parked behind the holder.
std::future<void> park(Runtime& runtime, AsyncRwLock& lock, bool exclusive, Journal& journal,
                       std::string name, std::size_t parked_after) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  runtime.spawn([](AsyncRwLock& l, bool ex, Journal& j, std::string n,
                   std::shared_ptr<std::promise<void>> d) -> Task<void> {
    (void)co_await take(l, ex, j, std::move(n));
    d->set_value();
  }(lock, exclusive, journal, std::move(name), done));
  while (lock.waiting() < parked_after) std::this_thread::yield();
  return future;
}

TEST(AsyncRwLockTest, ReadersShareAndAWaitingWriterGoesBeforeLaterReaders) {
  Runtime runtime(nullptr, 2, 2);
  AsyncRwLock lock;
  Journal journal;
  auto holder = std::make_unique<AsyncRwLock::Guard>(testing::run_task(runtime, lock.read()));
  // A second reader joins the holder at once.
  EXPECT_TRUE(testing::run_task(runtime, take(lock, false, journal, "reader beside the holder")));

  auto writer = park(runtime, lock, true, journal, "writer", 1);
  auto late_reader = park(runtime, lock, false, journal, "later reader", 2);
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"reader beside the holder"}));

  holder.reset();
  writer.get();
  late_reader.get();
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"reader beside the holder", "writer", "later reader"}));

  // Every guard gave its hold back exactly once: a writer gets the lock at once.
  EXPECT_TRUE(testing::run_task(runtime, take(lock, true, journal, "last writer")));
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(AsyncRwLockTest, AWriterHoldsBackEveryoneAndQueuedReadersEnterTogether) {
  Runtime runtime(nullptr, 2, 2);
  AsyncRwLock lock;
  Journal journal;
  auto holder = std::make_unique<AsyncRwLock::Guard>(testing::run_task(runtime, lock.write()));
  auto r1 = park(runtime, lock, false, journal, "r1", 1);
  auto r2 = park(runtime, lock, false, journal, "r2", 2);
  auto w = park(runtime, lock, true, journal, "w", 3);
  EXPECT_TRUE(journal.entries().empty());
  holder.reset();
  r1.get();
  r2.get();
  w.get();
  auto order = journal.entries();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[2], "w");
}

}  // namespace
}  // namespace velkarune
