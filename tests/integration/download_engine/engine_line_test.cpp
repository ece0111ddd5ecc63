// A content server that goes away for a while, with the pauses a real line's re-issues take: an
// outage of two minutes is ridden out and the install completes, the speed shown meanwhile is 0,
// and a file the server does not have still fails the download at once.

#include <gtest/gtest.h>

#include "config.h"
#include "engine_world.h"
#include "support/log_records.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;

class EngineLine : public EngineTest {
 protected:
  EngineLine() {
    world.config().agent_reissue_pause_ms = Config::built_in().agent_reissue_pause_ms;
  }
};

TEST_F(EngineLine, AServerAwayForTwoMinutesIsRiddenOutAndTheInstallCompletes) {
  log::Capture capture;
  std::vector<std::pair<std::string, std::size_t>> shape;
  for (int i = 0; i < 9; ++i) shape.emplace_back(fmt::format("Data/part{}.MPQ", i), 300'000);
  const auto game = make_game(shape, 45);
  GameServer content(game);
  content->set_rate(100'000);
  ASSERT_TRUE(start(45, game, content).ok);
  ASSERT_TRUE(eventually([&] {
    auto last = last_progress(world, 45);
    return last && (*last)["state"] == "downloading" &&
           (*last)["completedBytes"].get<std::uint64_t>() > 0;
  }));

  content->set_refusing(true);
  const auto back_at = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool stood_still = false;
  while (std::chrono::steady_clock::now() < back_at) {
    auto last = last_progress(world, 45);
    ASSERT_TRUE(last);
    ASSERT_NE((*last)["state"], "failed") << dump_ordered(*last);
    // Once the agent has noticed, nothing arrives and the card says so.
    stood_still = stood_still || (*last)["downloadSpeed"] == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(stood_still);
  EXPECT_GE(count_messages(capture, "per-file retry waits before its re-issue"), 1u);
  content->set_refusing(false);

  // The last pause of a file that failed at the outage's start ends about 3 1/4 minutes after it.
  ASSERT_TRUE(
      eventually([&] { return last_state_is(world, 45, "completed"); }, std::chrono::minutes(4)))
      << dump_ordered(last_progress(world, 45).value_or(OrderedJson()));
  for (const auto& file : game) EXPECT_EQ(read_text(folder / file.path), file.bytes) << file.path;
  for (const auto& event : progress_events(world, 45))
    EXPECT_NE(event["state"], "failed") << dump_ordered(event);
}

TEST_F(EngineLine, AFileTheServerDoesNotHaveStillFailsAtOnce) {
  log::Capture capture;
  const auto game = make_game({{"Data/big.MPQ", 3'000'000}, {"Missing.MPQ", 1000}});
  GameServer content(game);
  content->set_fault("Missing.MPQ", {fakes::ContentFault::NotFound});
  content->set_rate(500'000);
  ASSERT_TRUE(start(46, game, content).ok);
  // Asked for once, and no pause taken: the line is not at fault.
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 46, "failed"); }));
  EXPECT_TRUE((*last_progress(world, 46))["error"].get<std::string>().starts_with(
      "download.error.resource_not_found|raw="));
  EXPECT_EQ(content->stats("Missing.MPQ").requests, 1u);
  EXPECT_EQ(count_messages(capture, "per-file retry waits before its re-issue"), 0u);
}

}  // namespace
}  // namespace velkarune::testing
