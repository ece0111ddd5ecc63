/*
 * Calls one AsyncOnceCell from five threads at once, with a creation function that fails twice and
 * then succeeds. Atomics shared by the threads record how many creations began to overlap or
 * finished, and the futures bring the results back to be counted.
 */
#include "download/async_once_cell.h"

#include <atomic>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_task.h"

namespace velkarune::download {
namespace {

// Concurrent callers wait for the one creation; a failed creation leaves the cell to the next.
TEST(AsyncOnceCell, OneCreationAtATimeAndFailuresLeaveItEmpty) {
  Runtime runtime(nullptr, 4, 1);
  AsyncOnceCell<int> cell;
  std::atomic<int> attempts{0};
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  const AsyncOnceCell<int>::Init init = [&]() -> Task<EngineResult<std::shared_ptr<int>>> {
    // fetch_add returns the value before the addition, so anything but 0 means another creation is
    // still inside; the sleep widens that window to 20 ms.
    if (running.fetch_add(1) != 0) overlapped = true;
    co_await Runtime::sleep(std::chrono::milliseconds(20));
    running.fetch_sub(1);
    // The first two creations fail.
    if (attempts.fetch_add(1) < 2) co_return EngineError::internal("not yet");
    co_return std::make_shared<int>(42);
  };

  std::vector<std::future<EngineResult<std::shared_ptr<int>>>> callers;
  for (int i = 0; i < 5; ++i) {
    callers.push_back(std::async(std::launch::async, [&] {
      return testing::run_task(runtime, cell.get_or_try_init(init));
    }));
  }
  int failures = 0;
  std::shared_ptr<int> value;
  for (auto& caller : callers) {
    auto got = caller.get();
    if (!got) {
      ++failures;
      EXPECT_EQ(got.error().text(), "not yet");
      continue;
    }
    if (value) EXPECT_EQ(got->get(), value.get());  // every success shares one value
    value = *got;
  }
  // A failure reaches just the caller whose creation failed: two callers get errors, the third
  // creates 42, and the other two receive that same pointer without a fourth attempt.
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(attempts.load(), 3);
  EXPECT_FALSE(overlapped.load());
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  EXPECT_EQ(cell.get(), value);
  runtime.shutdown();
}

}  // namespace
}  // namespace velkarune::download
