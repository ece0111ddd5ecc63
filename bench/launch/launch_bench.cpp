// Time from launch_game to the game's start on the ticket road, beside the ticket reply alone (the
// baseline: the same request to the same fake service). The game is the native stand-in, so the
// figures are the launcher's: the request, the protection and registry writes, the start.
//   TicketReply         the "GetWowLoginTicket" round trip alone
//   FileRoad            no Wine: the launcher's hive file and AES-GCM
//   WineRoadWarmServer  the Wine helper in an initialised prefix whose server runs
//   WineRoadColdServer  the same prefix with its server stopped before each launch
// The prefix is made once in a temporary folder before the runs (tens of seconds). The argument is
// the service's reply delay in ms: a real service answers in a network round trip, during which the
// Wine road starts its helper, so "beyond the ticket reply" is each road's time less TicketReply's
// at the same delay; at 1000 ms the helper's start is hidden in the wait.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "fakes/game/launch_world.h"
#include "platform/wine_helper.h"
#include "support/temp_dir.h"

namespace velkarune {
namespace {

namespace fs = std::filesystem;

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "bench: '%s' failed\n", command.c_str());
}

struct LaunchBench {
  explicit LaunchBench(bool wine) {
    world.processes->wine = wine ? std::optional<fs::path>("/usr/bin/wine") : std::nullopt;
    world.wine_helper = platform_helper();
    testing::install_standin(folder, "Wow.exe");
    world.put_game(3, folder, "Wow.exe");
  }
  // The last games end before their folder goes.
  ~LaunchBench() { world.wait_until_idle(); }
  static std::optional<fs::path> platform_helper() { return platform::find_wine_helper(); }
  // The next ticket reply comes after the state's delay.
  void delay_ticket(const benchmark::State& state) {
    auto reply = testing::ScriptedReply::result(
        {{"LoginTicket", "bench-ticket"}, {"PortalAddress", "127.0.0.1:3724"}});
    reply.delay = std::chrono::milliseconds(state.range(0));
    world.service.script("GetWowLoginTicket", std::move(reply));
  }
  void launch(benchmark::State& state) {
    state.PauseTiming();
    delay_ticket(state);
    state.ResumeTiming();
    auto reply = world.call("launch_game", {{"gameId", 3}, {"supportsAutologin", true}});
    if (!reply.ok) state.SkipWithError(reply.value.dump().c_str());
  }
  testing::LaunchWorld world;
  fs::path folder = world.fixture.temp() / "game";
};

void BM_TicketReply(benchmark::State& state) {
  LaunchBench bench(false);
  for (auto _ : state) {
    state.PauseTiming();
    bench.delay_ticket(state);
    state.ResumeTiming();
    auto reply = bench.world.fixture.run(api::api_rpc_call_authenticated(
        *bench.world.api, std::string("GetWowLoginTicket"), Json::array({"t", false})));
    benchmark::DoNotOptimize(reply);
  }
}

void BM_FileRoad(benchmark::State& state) {
  LaunchBench bench(false);
  for (auto _ : state) bench.launch(state);
}

void BM_WineRoadWarmServer(benchmark::State& state) {
  LaunchBench bench(true);
  run_shell("wineserver -p 60");
  for (auto _ : state) bench.launch(state);
  run_shell("wineserver -k");
}

void BM_WineRoadColdServer(benchmark::State& state) {
  LaunchBench bench(true);
  for (auto _ : state) {
    state.PauseTiming();
    run_shell("wineserver -k >/dev/null 2>&1; wineserver -w");
    state.ResumeTiming();
    bench.launch(state);
  }
  run_shell("wineserver -k >/dev/null 2>&1");
}

BENCHMARK(BM_TicketReply)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Arg(0)
    ->Arg(250)
    ->Arg(1000);
BENCHMARK(BM_FileRoad)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Arg(0)
    ->Arg(250);
BENCHMARK(BM_WineRoadWarmServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Arg(0)
    ->Arg(250)
    ->Arg(1000);
BENCHMARK(BM_WineRoadColdServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Arg(250);

}  // namespace
}  // namespace velkarune

int main(int argc, char** argv) {
  velkarune::testing::TempDir root;
  ::setenv("WINEPREFIX", (root / "prefix").c_str(), 1);
  ::setenv("WINEDEBUG", "-all", 1);
  ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
  ::unsetenv("DISPLAY");
  velkarune::run_shell("wine wineboot --init >/dev/null 2>&1; wineserver -w");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
