// The country lookup of one process against the fake service's geolocation endpoint. Each test
// needs a fresh process (CTest runs every test in its own).

#include <gtest/gtest.h>

#include "account_world.h"
#include "core/logging.h"
#include "system/geolocation_internal.h"

namespace velkarune::testing {
namespace {

// Checks that a country lookup is made once and its outcome, good or bad, is shared by later
// callers in the process. The result sits in a process-wide cell that outlives the fixture and its
// world, so SetUp skips a test that finds it filled.
class CountryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system::process_country_cell().get())
      GTEST_SKIP() << "the lookup of this process has run already";
  }
  TempDir temp_;
  FakeService service_;
};

TEST_F(CountryTest, OneRequestPerProcess) {
  AccountWorld world(service_, temp_.path() / "data");
  // Before a lookup has run the command answers false and sends nothing, as the single request
  // counted at the end shows.
  EXPECT_EQ(world.call("get_geolocation_is_russian").value, false);
  service_.script_country(ScriptedReply::text("RU\n"));
  // Four threads ask at once, so callers that arrive while the lookup is under way must share its
  // request.
  std::vector<std::future<std::string>> lookups;
  for (int i = 0; i < 4; ++i) {
    lookups.push_back(std::async(std::launch::async,
                                 [&] { return world.run(system::detect_country(world.app())); }));
  }
  for (auto& lookup : lookups) EXPECT_EQ(lookup.get(), "RU");
  EXPECT_EQ(world.run(system::detect_country(world.app())), "RU");
  EXPECT_EQ(service_.country_requests(), 1u);
  EXPECT_EQ(world.call("get_geolocation_is_russian").value, true);
}

TEST_F(CountryTest, AReplyThatIsNotACodeIsLoggedAndCountsAsNotRussian) {
  AccountWorld world(service_, temp_.path() / "data");
  service_.script_country(ScriptedReply::text("RUS\n"));
  log::Capture capture;
  EXPECT_EQ(world.run(system::detect_country(world.app())), "UNKNOWN");
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               R"(geolocation: ipapi lookup failed: invalid country code: "RUS")"));
  EXPECT_EQ(world.call("get_geolocation_is_russian").value, false);
  // The failure is kept too: UNKNOWN comes back without a second request.
  EXPECT_EQ(world.run(system::detect_country(world.app())), "UNKNOWN");
  EXPECT_EQ(service_.country_requests(), 1u);
}

}  // namespace
}  // namespace velkarune::testing
