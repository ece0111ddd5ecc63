/*
 * Checks how Runtime moves work between the main thread's GLib loop, its worker threads and a
 * blocking pool, how it shuts down, and how state objects are registered and awaited. In most
 * tests a MainLoopThread plays the main thread; it is declared before the Runtime and so outlives
 * it. run_task starts a coroutine on the runtime and holds the test thread until the result is
 * there.
 */
#include "core/runtime.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/state_registry.h"
#include "support/eventually.h"
#include "support/main_loop.h"
#include "support/run_task.h"

namespace velkarune {
namespace {

using testing::MainLoopThread;
using testing::run_task;

struct Greeter {
  // Names the type in the timeout error of wait_for_state, where the last part of the path need
  // not match the C++ name.
  static constexpr std::string_view kStatePath = "velkarune_launcher_lib::tests::Greeter";
  std::string name;
};

TEST(Runtime, RunOnMainRunsOnTheMainThreadAndResumesOnTheWorker) {
  MainLoopThread main;
  Runtime runtime(main.context(), 2, 2);
  auto ids = run_task(runtime, [](Runtime& rt) -> Task<std::pair<bool, bool>> {
    // The first answer is taken inside the function handed to the main thread, the second after
    // the co_await, so the pair shows both the hop and the return.
    bool on_main = co_await rt.run_on_main([&rt] { return rt.on_main_thread(); });
    co_return std::pair{on_main, rt.on_main_thread()};
  }(runtime));
  EXPECT_TRUE(ids.first);
  EXPECT_FALSE(ids.second);
}

TEST(Runtime, RunOnMainIsInlineOnTheMainThread) {
  MainLoopThread main;
  Runtime runtime(main.context(), 2, 2);
  bool inline_call = main.run_sync([&] {
    bool ran = false;
    // Already on the main thread, post_main runs the function before it returns. Had it been
    // queued, `ran` would still be false on the next line, since the loop is busy with this very
    // call.
    runtime.post_main([&] { ran = true; });
    return ran;
  });
  EXPECT_TRUE(inline_call);
}

TEST(Runtime, PostMainFromAnotherThreadWaitsForTheMainLoop) {
  // The launcher's context is the global default one. No loop runs it yet, so any thread could
  // acquire it; the work must still wait for the main thread.
  GMainContext* context = g_main_context_default();
  Runtime runtime(context, 2, 2);
  std::atomic<bool> ran{false};
  std::thread other([&] { runtime.post_main([&] { ran = true; }); });
  // After the join post_main has surely returned, so `ran` being false shows that the work was
  // only queued.
  other.join();
  EXPECT_FALSE(ran);
  // FALSE means do not block: each round runs what is ready, and the loop ends once nothing was
  // dispatched.
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_TRUE(ran);
  runtime.shutdown();
}

TEST(Runtime, RunBlockingUsesTheBlockingPool) {
  MainLoopThread main;
  Runtime runtime(main.context(), 2, 2);
  auto caller = std::this_thread::get_id();
  auto ran_on = run_task(runtime, [](Runtime& rt) -> Task<std::thread::id> {
    co_return co_await rt.run_blocking([] { return std::this_thread::get_id(); });
  }(runtime));
  EXPECT_NE(ran_on, caller);
}

// A job that throws on the blocking pool would end the pool's thread and the process; wrapped, the
// failure reaches the awaiting coroutine as text.
TEST(Runtime, ABlockingJobsExceptionComesBackAsItsText) {
  MainLoopThread main;
  Runtime runtime(main.context(), 2, 2);
  auto failures = run_task(runtime, [](Runtime& rt) -> Task<std::vector<std::string>> {
    // A standard exception comes back as its what() text, and any other thrown object, such as the
    // int below, as "unknown failure".
    auto standard = co_await rt.run_blocking([] {
      return result_or_exception_text([]() -> int { throw std::runtime_error("disk gone"); });
    });
    auto other = co_await rt.run_blocking([] { return result_or_exception_text([] { throw 7; }); });
    // A function that already returns a Result is passed through and not wrapped again, so error()
    // gives "refused" directly.
    auto passed_on = co_await rt.run_blocking([] {
      return result_or_exception_text(
          []() -> Result<int, std::string> { return Failure{std::string("refused")}; });
    });
    auto value =
        co_await rt.run_blocking([] { return result_or_exception_text([] { return 5; }); });
    std::vector<std::string> out{standard.error(), other.error(), passed_on.error()};
    out.push_back(std::to_string(*value));
    co_return out;
  }(runtime));
  EXPECT_EQ(failures, (std::vector<std::string>{"disk gone", "unknown failure", "refused", "5"}));
}

TEST(Runtime, FunctionsKeepTheirCapturesAcrossTheHandOver) {
  MainLoopThread main;
  Runtime runtime(main.context(), 2, 2);
  auto joined = run_task(runtime, [](Runtime& rt) -> Task<std::string> {
    // 100 characters do not fit a string's internal buffer, so the captures own heap memory, and a
    // capture destroyed too early or twice would show.
    std::string left(100, 'l');
    std::string right(100, 'r');
    // Named function objects: g++ 12 destroys temporaries of a co_await expression twice.
    auto add_bar = [left] { return left + "|"; };
    auto blocking = co_await rt.run_blocking(std::move(add_bar));
    auto add_right = [right, blocking] { return blocking + right; };
    auto on_main = co_await rt.run_on_main(std::move(add_right));
    // Capturing on_main by reference works because it lives in the coroutine's frame, which stays
    // suspended until the job is done.
    auto add_suffix = [&on_main, suffix = std::string(50, 's')] { on_main += suffix; };
    co_await rt.run_blocking(std::move(add_suffix));
    co_return on_main;
  }(runtime));
  EXPECT_EQ(joined, std::string(100, 'l') + "|" + std::string(100, 'r') + std::string(50, 's'));
}

TEST(Runtime, ShutdownStopsWaitingForAJobThatNeverReturnsAfterItsBound) {
  MainLoopThread main;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false};
  {
    Runtime runtime(main.context(), 2, 2);
    asio::post(runtime.blocking_executor(), [&started, released] {
      started = true;
      released.wait();  // a call into something that never answers
    });
    // The job must be running before the shutdown, or the test would only cover a job still
    // waiting in the queue.
    ASSERT_TRUE(testing::eventually([&] { return started.load(); }));
    // False reports that the 50 ms passed with the job unfinished.
    EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(50)));
    // Must come before the end of the block, or the destructor would wait forever.
    release.set_value();  // the destructor still waits for the thread, which uses the runtime
  }
}

TEST(Runtime, ShutdownRequestsTheStopFirstSoAWaitingJobEndsAtOnce) {
  MainLoopThread main;
  Runtime runtime(main.context(), 2, 2);
  std::atomic<bool> started{false};
  asio::post(runtime.blocking_executor(), [&runtime, &started] {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    started = true;
    // The predicate is never true, so only the stop request can end this wait;
    // condition_variable_any is used because it accepts a stop token.
    never.wait(lock, runtime.stop_token(), [] { return false; });
  });
  ASSERT_TRUE(testing::eventually([&] { return started.load(); }));
  EXPECT_FALSE(runtime.stop_token().stop_requested());
  // True means the job ended within the bound. With a stop requested only after waiting, the full
  // 60 seconds would pass first.
  EXPECT_TRUE(runtime.shutdown(std::chrono::seconds(60)));
  EXPECT_TRUE(runtime.stop_token().stop_requested());
}

TEST(WaitForState, FindsAnObjectRegisteredWhileWaiting) {
  MainLoopThread main;
  Runtime runtime(main.context(), 2, 2);
  StateRegistry registry;
  // Registers from another thread after 100 ms, normally while the wait is already running; the 60
  // second limit leaves room for a slow machine.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    registry.manage(std::make_shared<Greeter>(Greeter{"late"}));
  });
  auto found = run_task(runtime, wait_for_state<Greeter>(registry, std::chrono::seconds(60)));
  // Joined before the ASSERT, because leaving the test with a joinable thread would terminate the
  // process.
  late.join();
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->name, "late");
}

TEST(WaitForState, TimesOutWithTheTypePathAndTheLimit) {
  MainLoopThread main;
  Runtime runtime(main.context(), 2, 2);
  StateRegistry registry;
  auto missing =
      run_task(runtime, wait_for_state<Greeter>(registry, std::chrono::milliseconds(60)));
  ASSERT_FALSE(missing.ok());
  // The message repeats the limit that was passed in, here 60ms, not the time actually spent.
  EXPECT_EQ(app_error_display(missing.error()),
            "internal: state velkarune_launcher_lib::tests::Greeter not managed within 60ms");
}

// manage() returns whether it stored the object. A second one of the same type is refused and the
// first stays, so pointers handed out earlier keep naming the current object.
TEST(StateRegistry, RegistersEachTypeOnce) {
  StateRegistry registry;
  EXPECT_EQ(registry.get<Greeter>(), nullptr);
  EXPECT_TRUE(registry.manage(std::make_shared<Greeter>(Greeter{"first"})));
  EXPECT_FALSE(registry.manage(std::make_shared<Greeter>(Greeter{"second"})));
  EXPECT_EQ(registry.get<Greeter>()->name, "first");
}

}  // namespace
}  // namespace velkarune
