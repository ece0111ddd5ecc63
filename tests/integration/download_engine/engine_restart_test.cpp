// A launcher killed mid-download: the launcher-harness process (the real back end) starts a
// download and is killed with SIGKILL. Its agent ends with it, and the next launcher on the same
// data folder, with the runtime folder emptied as a log-out leaves it, lists the pending row and
// completes the download on resume, on the same agent port.

#include <signal.h>

#include <gtest/gtest.h>

#include "download/store.h"
#include "engine_world.h"
#include "platform/agent_processes.h"
#include "support/harness_process.h"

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
    HarnessProcess first(LAUNCHER_HARNESS_PATH, data.path(),
                         {"XDG_RUNTIME_DIR=" + runtime.path().string(), "VELKARUNE_AGENT_RPC_PORT=" + std::to_string(port),
                          "VELKARUNE_LOG=error"});
    first.send({{"id", 1}, {"cmd", "start_install"}, {"args", start_args(21, folder, manifest, {content->base_url()})}});
    ASSERT_TRUE(first.read_until([](const Json& line) {
      return line.value("event", "") == "download:progress" && line["payload"]["state"] == "downloading" &&
             line["payload"]["completedBytes"].get<std::uint64_t>() > 0;
    }));
    const auto agents = platform::AgentProcesses(runtime / "com.velkarune.launcher.agents").recorded();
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
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 21, "completed"); }, std::chrono::seconds(60)));
  EXPECT_EQ(read_text(folder / "Data/big.MPQ"), game[0].bytes);
  EXPECT_EQ(read_text(folder / "Wow.exe"), game[1].bytes);
  EXPECT_EQ(world.call("list_pending_downloads").value, OrderedJson::array());
}

}  // namespace
}  // namespace velkarune::testing
