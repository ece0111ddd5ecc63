// A start of /bin/true, waited for, from a process holding 0 or 1024 MiB of touched heap (a
// launcher with its windows open holds hundreds of MiB). The unbound start is posix_spawn, the
// baseline: the bound start (the agent's and the game's, with the death signal set in the child)
// should cost about the same, and not grow with the launcher's memory as a copied address space
// does.
//   BM_Start/<bound 0|1>/<MiB>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "platform/game_process.h"

namespace velkarune {
namespace {

void BM_Start(benchmark::State& state) {
  const bool bound = state.range(0) != 0;
  const auto mib = static_cast<std::size_t>(state.range(1));
  // Touched, so that the pages are resident and mapped as a real heap's are.
  std::unique_ptr<char[]> heap(new char[mib << 20]);
  std::memset(heap.get(), 1, mib << 20);
  benchmark::DoNotOptimize(heap.get());
  platform::SpawnRequest request{.program = "/bin/true", .bound_to_launcher = bound};
  for (auto _ : state) {
    auto pid = platform::spawn_process(request);
    if (!pid) {
      state.SkipWithError(pid.error().text.c_str());
      break;
    }
    platform::ChildProcess child(*pid, -1);
    if (auto status = child.wait(); !status || !status->success()) {
      state.SkipWithError("the child did not exit 0");
      break;
    }
  }
}
BENCHMARK(BM_Start)
    ->ArgNames({"bound", "MiB"})
    ->ArgsProduct({{0, 1}, {0, 1024}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace velkarune

BENCHMARK_MAIN();
