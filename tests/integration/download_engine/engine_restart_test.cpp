// A launcher that ends mid-download: the launcher-harness process (the real back end) starts a
// download and is killed with SIGKILL, or quits. Its agent ends with it, and the next launcher on
// the same data folder lists the pending row and completes the download on resume, on the same
// agent port, fetching again no more than the agent had in flight: the agent is stopped in order
// (by the exit, or by its death signal), so it keeps what it had written.

#include <signal.h>

#include <gtest/gtest.h>

#include "download/store.h"
#include "engine_world.h"
#include "platform/agent_processes.h"
#include "support/harness_process.h"
#include "support/nginx_server.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;

TEST(EngineRestart, AgentEndsWithAKilledLauncherAndTheNextStartResumesFromTheRow) {
  const auto game = make_game({{"Data/big.MPQ", 3'000'000}, {"Wow.exe", 100'000}});
  GameServer content(game);
  content->set_rate(400'000);
  TempDir data;
  TempDir games;
  const fs::path folder = games.path() / "Wrath";
  const Json manifest = manifest_json(game);
  const std::uint16_t port = free_loopback_port();
  int agent = 0;
  {
    TempDir runtime;  // the session's runtime folder, gone with the log-out
    HarnessProcess first(
        LAUNCHER_HARNESS_PATH, data.path(),
        {"XDG_RUNTIME_DIR=" + runtime.path().string(),
         "VELKARUNE_AGENT_RPC_PORT=" + std::to_string(port), "VELKARUNE_LOG=error"});
    first.send({{"id", 1},
                {"cmd", "start_install"},
                {"args", start_args(21, folder, manifest, {content->base_url()})}});
    ASSERT_TRUE(first.read_until([](const Json& line) {
      return line.value("event", "") == "download:progress" &&
             line["payload"]["state"] == "downloading" &&
             line["payload"]["completedBytes"].get<std::uint64_t>() > 0;
    }));
    const auto agents =
        platform::AgentProcesses(runtime / "com.velkarune.launcher.agents").recorded();
    ASSERT_EQ(agents.size(), 1u);
    agent = agents[0].pid;
    ASSERT_TRUE(process_alive(agent));
    first.kill_hard();
  }
  if (!eventually([&] { return !process_alive(agent); })) {
    ::kill(agent, SIGKILL);
    FAIL() << "the agent outlived the launcher";
  }

  AgentWorld world("aria2c", true, data.path() / "com.velkarune.launcher");
  world.config().agent_rpc_port = port;
  auto pending = world.call("list_pending_downloads");
  ASSERT_TRUE(pending.ok) << pending.value.dump();
  ASSERT_EQ(pending.value.size(), 1u);
  EXPECT_EQ(pending.value[0]["gameId"], 21);
  EXPECT_EQ(world.call("list_active_downloads").value, OrderedJson::array());

  ASSERT_TRUE(world.call("resume_install", {{"gameId", 21}}).ok);
  ASSERT_TRUE(
      eventually([&] { return last_state_is(world, 21, "completed"); }, std::chrono::seconds(60)));
  EXPECT_EQ(read_text(folder / "Data/big.MPQ"), game[0].bytes);
  EXPECT_EQ(read_text(folder / "Wow.exe"), game[1].bytes);
  EXPECT_EQ(world.call("list_pending_downloads").value, OrderedJson::array());
}

enum class LauncherEnd { Quit, KilledHard };

class EngineRestartRefetch : public ::testing::TestWithParam<LauncherEnd> {};

// Two files of one 100 MiB piece each, served at a capped rate: a piece that is only part done when
// the launcher ends is whole in neither; an agent that was killed (its control files as they were
// at its start) then fails the piece's hash and fetches the whole file again.
TEST_P(EngineRestartRefetch, ResumeFetchesAgainNoMoreThanWasInFlight) {
  constexpr std::size_t kFileSize = 20 << 20;
  constexpr std::uint64_t kInFlightBound = 4 << 20;
  const auto game = make_game({{"Data/one.MPQ", kFileSize}, {"Data/two.MPQ", kFileSize}}, 5);
  TempDir root;
  for (const auto& file : game) {
    fs::create_directories((root / file.path).parent_path());
    write_text(root / file.path, file.bytes);
  }
  NginxServer nginx({.root = root.path(), .locations = "    limit_rate 4m;", .access_log = true});
  TempDir data;
  TempDir games;
  TempDir runtime;
  const fs::path folder = games.path() / "Wrath";
  const std::uint16_t port = free_loopback_port();
  const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.path().string(),
                                     "VELKARUNE_AGENT_RPC_PORT=" + std::to_string(port),
                                     "VELKARUNE_LOG=error"};
  const std::uint64_t total = 2 * kFileSize;
  int agent = 0;
  {
    HarnessProcess first(LAUNCHER_HARNESS_PATH, data.path(), env);
    first.send({{"id", 1},
                {"cmd", "start_install"},
                {"args", start_args(22, folder, manifest_json(game), {nginx.base_url()})}});
    // A quarter on disk: each file part done (the agent takes both at once) or one of them done.
    ASSERT_TRUE(first.read_until(
        [&](const Json& line) {
          return line.value("event", "") == "download:progress" &&
                 line["payload"]["state"] == "downloading" &&
                 line["payload"]["completedBytes"].get<std::uint64_t>() >= total / 4;
        },
        std::chrono::seconds(120)));
    const auto agents =
        platform::AgentProcesses(runtime / "com.velkarune.launcher.agents").recorded();
    ASSERT_EQ(agents.size(), 1u);
    agent = agents[0].pid;
    if (GetParam() == LauncherEnd::Quit) {
      first.close_input();  // the harness's exit request, as the launcher's own
      EXPECT_EQ(first.wait_for(std::chrono::seconds(30)), 0);
      EXPECT_FALSE(process_alive(agent)) << "the exit left its agent running";
    } else {
      first.kill_hard();
    }
  }
  if (!eventually([&] { return !process_alive(agent); }, std::chrono::seconds(10))) {
    ::kill(agent, SIGKILL);
    FAIL() << "the agent outlived the launcher";
  }

  HarnessProcess second(LAUNCHER_HARNESS_PATH, data.path(), env);
  second.send({{"id", 2}, {"cmd", "resume_install"}, {"args", {{"gameId", 22}}}});
  ASSERT_TRUE(second.read_until(
      [](const Json& line) {
        return line.value("event", "") == "download:progress" && line["payload"]["gameId"] == 22 &&
               (line["payload"]["state"] == "completed" || line["payload"]["state"] == "failed");
      },
      std::chrono::seconds(120)));
  second.close_input();
  EXPECT_EQ(second.wait_for(std::chrono::seconds(30)), 0);
  EXPECT_EQ(read_text(folder / "Data/one.MPQ"), game[0].bytes);
  EXPECT_EQ(read_text(folder / "Data/two.MPQ"), game[1].bytes);

  // Everything nginx sent beyond the game itself was fetched twice.
  const std::uint64_t served = nginx.body_bytes_served();
  ASSERT_GE(served, total);
  RecordProperty("fetched_again_bytes", std::to_string(served - total));
  EXPECT_LE(served - total, kInFlightBound) << "fetched again: " << served - total << " bytes";
}

INSTANTIATE_TEST_SUITE_P(LauncherEnds, EngineRestartRefetch,
                         ::testing::Values(LauncherEnd::Quit, LauncherEnd::KilledHard),
                         [](const ::testing::TestParamInfo<LauncherEnd>& end) {
                           return end.param == LauncherEnd::Quit ? "Quit" : "KilledHard";
                         });

}  // namespace
}  // namespace velkarune::testing
