// The time a log call spends on the calling thread with both outputs installed. The console goes
// to /dev/null so the terminal does not set the pace; the file line is only queued here, and the
// writer thread's disk work is measured only as far as it competes for the queue.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "core/logging_internal.h"
#include "support/temp_dir.h"

namespace {

namespace log = velkarune::log;
constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";

class InstalledWithFile {
 public:
  InstalledWithFile() : console_(std::fopen("/dev/null", "w")) {
    log::LoggerOptions options;
    options.log_dir = dir_.path();
    options.console = console_;
    options.console_colors = false;
    if (auto problem = log::install(options))
      std::fprintf(stderr, "install failed: %s\n", problem->c_str());
  }
  ~InstalledWithFile() {
    log::uninstall();
    std::fclose(console_);
  }

 private:
  velkarune::testing::TempDir dir_;
  std::FILE* console_;
};

// Keeps the queue from filling (four threads at 20,000 each stay below its 128,000 lines), so
// dropped lines do not flatter the figure.
// (State::iterations() is not a running count inside the loop, hence the counter of our own.)
void drain_every(benchmark::State& state, std::int64_t& count, std::int64_t every) {
  if (++count % every == 0) {
    state.PauseTiming();
    log::flush();
    state.ResumeTiming();
  }
}

void BM_InfoWithFields(benchmark::State& state) {
  // One logger for all threads: the first installs it before the loop's start barrier and
  // removes it after the end barrier.
  static std::unique_ptr<InstalledWithFile> logger;
  if (state.thread_index() == 0) logger = std::make_unique<InstalledWithFile>();
  std::int64_t count = 0;
  for (auto _ : state) {
    log::info(kTarget, "download: chunk finished",
              {log::field("game_id", 42), log::field("path", "/home/player/Games/data.pak"),
               log::field("bytes", std::uint64_t{1} << 20)});
    drain_every(state, count, 20'000);
  }
  if (state.thread_index() == 0) logger.reset();
}
BENCHMARK(BM_InfoWithFields)->Threads(1)->Threads(4)->UseRealTime();

void BM_InfoPlainMessage(benchmark::State& state) {
  InstalledWithFile logger;
  std::int64_t count = 0;
  for (auto _ : state) {
    log::info(kTarget, "download: progress");
    drain_every(state, count, 20'000);
  }
  log::flush();
}
BENCHMARK(BM_InfoPlainMessage);

// Debug of our own modules passes the filter but stays off the file: the console cost alone.
void BM_DebugConsoleOnly(benchmark::State& state) {
  InstalledWithFile logger;
  for (auto _ : state) log::debug(kTarget, "download: tick");
}
BENCHMARK(BM_DebugConsoleOnly);

// An event the filter refuses: what the many debug calls of other libraries cost.
void BM_FilteredOut(benchmark::State& state) {
  InstalledWithFile logger;
  for (auto _ : state) log::debug("other::library", "ignored");
}
BENCHMARK(BM_FilteredOut);

}  // namespace

BENCHMARK_MAIN();
