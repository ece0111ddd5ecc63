// Dispatch cost with trivial bodies: name lookup, argument reading, the body call and the reply.
// The main command runs on the calling thread, which owns the main context as the GLib loop would.
// The task command is measured round trip (dispatch, task start on the worker pool, reading, body,
// reply seen by the caller) and in bursts (many calls in flight, cost per call).

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>
#include <glib.h>

#include "config.h"
#include "core/store.h"
#include "ipc/dispatcher.h"
#include "shell/headless_shell.h"

namespace velkarune {
namespace {

struct Host {
  Host() {
    g_main_context_acquire(context);  // this thread is the main thread
    dispatcher.set_main_body("set_game_data_version",
                             [](const ipc::CommandContext&, std::uint32_t game_id,
                                std::uint32_t value) -> ipc::CommandResult {
                               benchmark::DoNotOptimize(game_id);
                               benchmark::DoNotOptimize(value);
                               return OrderedJson();
                             });
    dispatcher.set_task_body(
        "open_locate_window_cmd",
        [](ipc::CommandContext, std::uint32_t game_id) -> Task<ipc::CommandResult> {
          benchmark::DoNotOptimize(game_id);
          co_return OrderedJson();
        });
  }
  ~Host() {
    runtime.shutdown();
    g_main_context_release(context);
    g_main_context_unref(context);
  }

  GMainContext* context = g_main_context_new();
  Runtime runtime{context, 2, 1};
  StateRegistry state;
  StoreRegistry stores{std::nullopt};
  shell::HeadlessShell shell;
  Config config = Config::built_in();
  App app{state, stores, runtime, shell, config};
  ipc::Dispatcher dispatcher{app};
};

void BM_MainCommand(benchmark::State& bench) {
  Host host;
  const Json args{{"gameId", 7}, {"value", 3}};
  int replies = 0;
  for (auto _ : bench) {
    host.dispatcher.dispatch(ipc::Call{"set_game_data_version", args, "main",
                                       [&replies](bool ok, OrderedJson) { replies += ok; }});
  }
  if (replies != bench.iterations()) bench.SkipWithError("missing replies");
}
BENCHMARK(BM_MainCommand);

void BM_TaskCommandRoundTrip(benchmark::State& bench) {
  Host host;
  const Json args{{"gameId", 7}};
  std::atomic<bool> replied = false;
  for (auto _ : bench) {
    replied.store(false, std::memory_order_relaxed);
    host.dispatcher.dispatch(ipc::Call{
        "open_locate_window_cmd", args, "main",
        [&replied](bool, OrderedJson) { replied.store(true, std::memory_order_release); }});
    while (!replied.load(std::memory_order_acquire)) {
    }
  }
}
BENCHMARK(BM_TaskCommandRoundTrip)->UseRealTime();

void BM_TaskCommandBurst(benchmark::State& bench) {
  Host host;
  const Json args{{"gameId", 7}};
  const int burst = static_cast<int>(bench.range(0));
  std::atomic<int> replies = 0;
  for (auto _ : bench) {
    replies.store(0, std::memory_order_relaxed);
    for (int i = 0; i < burst; ++i) {
      host.dispatcher.dispatch(ipc::Call{
          "open_locate_window_cmd", args, "main",
          [&replies](bool, OrderedJson) { replies.fetch_add(1, std::memory_order_release); }});
    }
    while (replies.load(std::memory_order_acquire) != burst) {
    }
  }
  bench.SetItemsProcessed(bench.iterations() * burst);
}
BENCHMARK(BM_TaskCommandBurst)->Arg(64)->UseRealTime();

// The runtime's own cost of one task start and its completion, without the dispatcher: the floor
// under the task command figures above.
void BM_BareTaskRoundTrip(benchmark::State& bench) {
  Host host;
  std::atomic<bool> done = false;
  for (auto _ : bench) {
    done.store(false, std::memory_order_relaxed);
    host.runtime.spawn([](std::atomic<bool>& flag) -> Task<void> {
      flag.store(true, std::memory_order_release);
      co_return;
    }(done));
    while (!done.load(std::memory_order_acquire)) {
    }
  }
}
BENCHMARK(BM_BareTaskRoundTrip)->UseRealTime();

// What the caller of a task command pays before dispatch returns.
void BM_TaskCommandDispatchOnly(benchmark::State& bench) {
  Host host;
  const Json args{{"gameId", 7}};
  std::atomic<std::int64_t> replies = 0;
  for (auto _ : bench) {
    host.dispatcher.dispatch(ipc::Call{
        "open_locate_window_cmd", args, "main",
        [&replies](bool, OrderedJson) { replies.fetch_add(1, std::memory_order_release); }});
  }
  while (replies.load(std::memory_order_acquire) != bench.iterations()) {
  }
}
BENCHMARK(BM_TaskCommandDispatchOnly);

void BM_RefusedCall(benchmark::State& bench) {
  Host host;
  const Json args{{"gameId", "7"}};
  for (auto _ : bench) {
    host.dispatcher.dispatch(
        ipc::Call{"set_game_data_version", args, "main",
                  [](bool, OrderedJson value) { benchmark::DoNotOptimize(value); }});
  }
}
BENCHMARK(BM_RefusedCall);

}  // namespace
}  // namespace velkarune

BENCHMARK_MAIN();
