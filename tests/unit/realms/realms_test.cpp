/*
 * Checks how realm lists and player counts are read from the service's JSON. The first tests call
 * the pure readers on literal JSON: lenient numbers, then one realm after another, then the whole
 * list and the online count. FetchRealmsTest afterwards sends the same kind of data through a real
 * HTTP client to a scripted FakeService, and looks at the requests as well as the results. The
 * time is passed in, as a number or as a function, so the online rule can be tested at exact
 * seconds.
 */
#include <gtest/gtest.h>

#include "fake_service.h"
#include "realms/service_internal.h"
#include "support/run_task.h"

namespace velkarune::realms {
namespace {

using testing::FakeService;
using testing::ScriptedReply;

std::optional<std::uint64_t> lenient(const char* json_text) {
  const Json value = Json::parse(json_text);
  return json_as_u64_lenient(&value);
}

TEST(JsonAsU64LenientTest, ReadsNonNegativeIntegersAndDigitStrings) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> expected;
  };
  // A number must be a non-negative integer, or a string of digits with at most one leading plus.
  // Floating-point values are refused even when whole, as 7.0 and 1e3 show, and one more than the
  // 64-bit maximum is refused in either form.
  const Case cases[] = {
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {R"("7")", 7},
      {R"("+7")", 7},
      {R"("18446744073709551615")", UINT64_MAX},
      {R"("18446744073709551616")", std::nullopt},
      {"18446744073709551616", std::nullopt},  // read as a floating-point number
      {"-1", std::nullopt},
      {R"("-7")", std::nullopt},
      {R"("-0")", std::nullopt},
      {R"(" 7")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("++7")", std::nullopt},
      {"7.0", std::nullopt},
      {"1e3", std::nullopt},
      {"null", std::nullopt},
      {"false", std::nullopt},
      {"[7]", std::nullopt},
      {R"({"v":7})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lenient(c.json), c.expected) << c.json;
  // A null pointer, as for an absent member, reads as no value.
  EXPECT_EQ(json_as_u64_lenient(nullptr), std::nullopt);
}

std::vector<RealmStatus> statuses(const char* realms_json, std::uint64_t now) {
  return realm_statuses(Json{{"Realms", Json::parse(realms_json)}}, now);
}

TEST(RealmStatusTest, OnlineWhileTheLastUpdateIsAtMost150SecondsOld) {
  struct Case {
    const char* last_update;  // the raw member, or null for an absent one
    std::uint64_t now;
    bool online;
  };
  // A realm is online while its last update plus 150 is at least now: 850 + 150 = 1000 passes at
  // 1000, 849 + 150 = 999 does not. An absent or unreadable update counts as 0. Without saturation
  // the largest value plus 150 would wrap to 149 and the realm would look offline.
  const Case cases[] = {
      {"850", 1000, true},  // fresh-until equals now
      {"849", 1000, false},
      {"2000", 1000, true},  // in the future
      {nullptr, 1000, false},
      {"null", 1000, false},
      {R"("abc")", 1000, false},
      {R"("850")", 1000, true},
      {"18446744073709551615", 1000, true},  // the sum saturates
      {nullptr, 0, true},                    // a clock before 1970 reads 0
      {"0", 150, true},
      {"0", 151, false},
  };
  for (const auto& c : cases) {
    // Without a Lastupdate the member is left out entirely, which differs from the case that sends
    // a JSON null.
    Json realm = {{"ID", 1}};
    if (c.last_update) realm["Lastupdate"] = Json::parse(c.last_update);
    auto out = realm_statuses(Json{{"Realms", Json::array({realm})}}, c.now);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].online, c.online)
        << (c.last_update ? c.last_update : "absent") << " at " << c.now;
  }
}

TEST(RealmStatusTest, IdsAndCountsAreReadLenientlyAndNarrowedToTheirLow32Bits) {
  auto out = statuses(R"([
    {"ID": "7", "Online": "12"}, {"ID": "+7", "Online": 5.5}, {"ID": -1}, {"ID": 7.0}, {"ID": "-7"},
    {"Online": 3}, {"ID": 4294967297, "Online": -3}, {"ID": 2, "Online": 4294967296}, 5, null
  ])",
                      0);
  // Four of the ten entries survive: those without a readable ID, and those that are no objects,
  // are dropped. The ID 4294967297 is 2^32 + 1 and becomes 1, and the count 4294967296 becomes 0.
  // An unreadable count gives 0 but keeps the realm.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].id, 7u);
  EXPECT_EQ(out[0].players_online, 12u);
  EXPECT_EQ(out[1].id, 7u);
  EXPECT_EQ(out[1].players_online, 0u);
  EXPECT_EQ(out[2].id, 1u);
  EXPECT_EQ(out[2].players_online, 0u);
  EXPECT_EQ(out[3].players_online, 0u);
}

TEST(RealmStatusTest, TheServicesOrderStaysDuplicatesIncluded) {
  auto out = statuses(R"([{"ID": 3}, {"ID": 1}, {"ID": 3}])", 0);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].id, 3u);
  EXPECT_EQ(out[1].id, 1u);
  EXPECT_EQ(out[2].id, 3u);
  // The realm is online because now is 0 and its missing update also counts as 0. The expected
  // text has players_online before online, so members must come out in insertion order, not
  // sorted.
  EXPECT_EQ(to_json(out[0]).dump(), R"({"id":3,"players_online":0,"online":true})");
}

TEST(RealmStatusTest, ResultsWithoutARealmsArrayGiveNoRealms) {
  for (const char* result :
       {R"({"Realms":{"ID":1}})", "{}", R"({"Realms":null})", R"([{"ID":1}])", "3"}) {
    EXPECT_TRUE(realm_statuses(Json::parse(result), 0).empty()) << result;
  }
}

TEST(RealmStatusTest, NextRealmStatusSkipsToTheNextReadableId) {
  const Json realms = Json::parse(R"([{"x":1}, {"ID": 4}, {"ID": "no"}, {"ID": 5}])");
  // The span points into realms, which therefore has to outlive it. Each call moves the span past
  // what it has examined: the first skips one entry and takes the ID 4, leaving two, and the
  // second skips the unreadable ID and takes 5.
  std::span<const Json> remaining(realms.get_ref<const Json::array_t&>());
  EXPECT_EQ(next_realm_status(remaining, 0)->id, 4u);
  EXPECT_EQ(remaining.size(), 2u);
  EXPECT_EQ(next_realm_status(remaining, 0)->id, 5u);
  EXPECT_FALSE(next_realm_status(remaining, 0).has_value());
}

TEST(OnlineCountTest, ReadsOnlinePlayersOrGivesZero) {
  struct Case {
    const char* result;
    std::uint32_t expected;
  };
  // Counts follow the same rules as realm IDs, narrowing included: 2^32 gives 0 and 2^32 + 1 gives
  // 1. Whatever cannot be read gives 0 and no error.
  const Case cases[] = {
      {R"({"OnlinePlayers": 1234})", 1234},
      {R"({"OnlinePlayers": "1500"})", 1500},
      {R"({})", 0},
      {R"({"OnlinePlayers": 4294967296})", 0},
      {R"({"OnlinePlayers": 4294967297})", 1},
      {R"({"OnlinePlayers": -5})", 0},
      {R"({"OnlinePlayers": 12.5})", 0},
      {"[1]", 0},
      {"null", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(total_online_players(Json::parse(c.result)), c.expected) << c.result;
}

// The order of the members matters: runtime_ is built first and destroyed last, after the client
// and the service. The client is made in the constructor body because it needs the service's
// address.
class FetchRealmsTest : public ::testing::Test {
 protected:
  FetchRealmsTest() : runtime_(nullptr, 2, 2) {
    auto http = api::make_curl_http_client(runtime_, {});
    client_ = std::make_shared<api::ApiClient>(service_.rpc_url(), "token-0", *http);
  }

  Runtime runtime_;
  FakeService service_;
  std::shared_ptr<api::ApiClient> client_;
};

TEST_F(FetchRealmsTest, SendsOnlyTheTokenAndReadsTheClockForTheAnswer) {
  service_.script(
      "GetAllRealmsInfo",
      ScriptedReply::result(
          {{"Realms", Json::parse(R"([{"ID":1,"Lastupdate":850},{"ID":2,"Lastupdate":849}])")}}));
  // The clock is fixed at 1000, so the updates 850 and 849 fall on either side of the 150-second
  // limit.
  auto realms =
      testing::run_task(runtime_, fetch_all_realms(*client_, [] { return std::uint64_t{1000}; }));
  ASSERT_TRUE(realms.ok());
  ASSERT_EQ(realms->size(), 2u);
  EXPECT_TRUE((*realms)[0].online);
  EXPECT_FALSE((*realms)[1].online);

  service_.script("GetTotalOnlinePlayerCount", ScriptedReply::result({{"OnlinePlayers", "1500"}}));
  auto count = testing::run_task(runtime_, fetch_total_online_player_count(*client_));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1500u);

  // Exactly one request per method is expected, and its parameters hold nothing but the token.
  for (const char* method : {"GetAllRealmsInfo", "GetTotalOnlinePlayerCount"}) {
    auto requests = service_.requests_for(method);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Json::parse(requests[0].body)["params"], Json::parse(R"(["token-0"])"));
  }
}

TEST_F(FetchRealmsTest, ErrorsOfTheCallComeBackUnchanged) {
  // An HTTP failure status comes out as a network error. The reply scripted below arrives properly
  // but has no result member, which is an internal error, not a count of 0.
  service_.script("GetAllRealmsInfo", ScriptedReply::raw("{}", 503));
  auto realms = testing::run_task(runtime_, fetch_all_realms(*client_, &system_wall_clock_seconds));
  ASSERT_FALSE(realms.ok());
  EXPECT_EQ(realms.error().kind(), AppError::Kind::Network);

  service_.script("GetTotalOnlinePlayerCount", ScriptedReply::raw(R"({"jsonrpc":"2.0","id":1})"));
  auto count = testing::run_task(runtime_, fetch_total_online_player_count(*client_));
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), AppError::internal("missing result field"));
}

}  // namespace
}  // namespace velkarune::realms
