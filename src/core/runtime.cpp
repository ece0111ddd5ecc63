#include "core/runtime.h"

#include <malloc.h>

#include <algorithm>
#include <thread>

#include <asio/detached.hpp>

#include "core/logging.h"

namespace velkarune {

namespace {
std::size_t default_worker_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}
constexpr std::size_t kBlockingThreads = 16;
constexpr std::string_view kTarget = "velkarune_launcher_lib::core::runtime";

// A task resumes on whichever pool thread is free, so with the allocator's default of one arena
// per thread every arena would keep, freed but resident, the largest transient work it once ran
// (a request carrying a game's manifest, a status poll of a big game, a Metalink): resident memory
// then grows with the game's file count. One arena shared by all threads keeps it near what is in
// use. Large blocks (a request body, a status reply, a store file's text) are mapped apart and
// given back when freed; by default the allocator raises that threshold to the size of each such
// block freed, after which the next ones come from the arena and stay resident there, so the
// threshold is fixed. Set while the program loads: a thread takes its arena at its first
// allocation, and the log writer and the toolkit start threads long before the pools.
[[maybe_unused]] const bool kAllocatorTuned = [] {
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  return true;
}();
}  // namespace

Runtime::Runtime(GMainContext* main_context, std::size_t worker_threads,
                 std::size_t blocking_threads)
    : main_context_(main_context ? main_context : g_main_context_default()),
      workers_(worker_threads),
      blocking_(blocking_threads) {}

Runtime::Runtime(GMainContext* main_context)
    : Runtime(main_context, default_worker_threads(), kBlockingThreads) {}

Runtime::~Runtime() { (void)shutdown(); }

void Runtime::spawn(Task<void> task, std::string_view what) {
  asio::co_spawn(workers_.get_executor(), std::move(task),
                 [name = std::string(what)](std::exception_ptr error) {
                   if (!error) return;
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     log::error(kTarget, "task failed: " + name, {log::field("err", e.what())});
                   } catch (...) {
                     log::error(kTarget, "task failed: " + name);
                   }
                 });
}

Task<void> Runtime::sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

bool Runtime::shutdown(std::chrono::steady_clock::duration bound) {
  stopping_.request_stop();
  workers_.stop();
  blocking_.stop();
  const bool workers_ended = workers_.join_for(bound);
  const bool blocking_ended = blocking_.join_for(bound);
  if (!workers_ended || !blocking_ended) {
    log::warn(
        kTarget, "a job was still running at shutdown: not waiting for it any longer",
        {log::field("workers_ended", workers_ended), log::field("blocking_ended", blocking_ended)});
  }
  return workers_ended && blocking_ended;
}

}  // namespace velkarune
