/*
 * Drives the news, realms and changelog commands from the dispatcher, through their services and
 * one shared API client, to a scripted fake service over HTTP, and compares the JSON a page would
 * get. The fixture registers the commands but leaves the three feed services unmanaged, so a test
 * chooses when they appear. That matters because get_latest_news refuses at once without its
 * service, while the other commands wait for theirs up to a limit. The last test checks instead
 * that the launcher's own setup wires the same services.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "api/velkarune.h"
#include "changelog/commands_internal.h"
#include "changelog/service.h"
#include "fake_service.h"
#include "ipc/dispatcher.h"
#include "news/commands.h"
#include "news/service.h"
#include "realms/commands_internal.h"
#include "realms/service.h"
#include "unit/app/setup_fixture.h"

namespace velkarune::testing {
namespace {

constexpr const char* kToken = "feeds-default-token-000000000000000000";

class FeedsTest : public ::testing::Test {
 protected:
  // The URLs and the token go into the config first, since the API client is built from those
  // values. Only the client is managed here; the feed services wait for manage_feeds().
  FeedsTest() : dispatcher_(fx_.app()) {
    fx_.config().api_url = service_.rpc_url();
    fx_.config().news_base_url = "https://news.example.org";
    fx_.config().default_token = kToken;
    auto http = api::make_curl_http_client(fx_.runtime(), {.timeout = std::chrono::seconds(15)});
    api_ =
        std::make_shared<api::ApiClient>(fx_.config().api_url, fx_.config().default_token, *http);
    fx_.state().manage(api_);
    news::register_commands(dispatcher_);
    realms::register_commands(dispatcher_);
    changelog::register_commands(dispatcher_);
  }

  // Kept out of the constructor so that a test can issue commands before the services exist. All
  // three share the one client.
  void manage_feeds() {
    fx_.state().manage(std::make_shared<news::NewsService>(news::NewsService{api_}));
    fx_.state().manage(std::make_shared<realms::RealmsService>(realms::RealmsService{api_}));
    fx_.state().manage(std::make_shared<changelog::ChangelogService>(api_));
  }

  // The flag tells an answer from a refusal; the value holds the answer or the error.
  std::pair<bool, OrderedJson> call(std::string name, Json args = Json::object()) {
    return fx_.call(dispatcher_, std::move(name), std::move(args));
  }

  // Order matters: the dispatcher is built from fx_.app(), so fx_ must come before it. Members are
  // destroyed in reverse, so the fake service outlives the client and the fixture that use it.
  FakeService service_;
  AppFixture fx_;
  ipc::Dispatcher dispatcher_;
  std::shared_ptr<api::ApiClient> api_;
};

TEST_F(FeedsTest, LatestNewsAnswersDisplayReadyItems) {
  manage_feeds();
  // The second item has no ID and is left out of the answer instead of failing the whole list.
  service_.script("GetLauncherLastNews", ScriptedReply::result(Json::parse(R"({"News": [
    {"ID": "31", "Date": 1718000000, "Picture": "hero.jpg", "PictureAlt": "",
     "Title": [{"Locale": 1, "Value": "Titre"}, {"Locale": 0, "Value": "Patch &amp; notes"}],
     "Content": [{"Locale": 0, "Value": "<p>New <b>realm</b>&nbsp;open<br><br><br>now</p><p> </p><script>steal()</script><a href=\"javascript:steal()\" onclick=\"steal()\"> <img src=\"https://cdn.example.org/a.png\" onerror=\"steal()\"> </a>"}]},
    {"Title": "no id"}
  ]})")));
  // The locale is given in capitals and still accepted; the item's URL below carries it as "en".
  auto [ok, value] = call("get_latest_news", {{"locale", "EN"}, {"count", 6}});
  ASSERT_TRUE(ok) << value.dump();
  // The texts of locale 0 are chosen, though locale 1 comes first in the title. In the content,
  // three line breaks shrink to two, the blank paragraph, the script and the link go, and the
  // image keeps only its src. The description drops the tags without putting spaces in their
  // place, hence "opennow". The picture's bare file name is completed from news_base_url.
  EXPECT_EQ(
      value.dump(),
      R"j([{"id":31,"title":"Patch &amp; notes","description":"New realm opennow steal()",)j"
      R"j("content":"<p>New <b>realm</b>&nbsp;open<br><br>now</p><img src=\"https://cdn.example.org/a.png\">",)j"
      R"j("date":1718000000,"image":null,"hero_image":"https://news.example.org/assets/img/news/hero.jpg",)j"
      R"j("url":"https://news.example.org/en/news/31"}])j");
  auto requests = service_.requests_for("GetLauncherLastNews");
  ASSERT_EQ(requests.size(), 1u);
  // The client's default token leads the parameters, followed by the count the page asked for.
  EXPECT_EQ(Json::parse(requests[0].body)["params"], Json::array({kToken, 6, 0, ""}));
}

TEST_F(FeedsTest, LatestNewsRefusesAnUnknownLocaleWithoutARequest) {
  manage_feeds();
  auto [ok, value] = call("get_latest_news", {{"locale", "de"}, {"count", 6}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(
      value.dump(),
      R"({"code":"invalid_input","message":"invalid input: unknown locale: de","errorId":null})");
  EXPECT_TRUE(service_.requests_for("GetLauncherLastNews").empty());
}

TEST_F(FeedsTest, LatestNewsDoesNotWaitForItsServiceAndChecksItsArguments) {
  // With no service managed, the refusal is a plain string and not the record with code, message
  // and errorId.
  auto [ok, value] = call("get_latest_news", {{"locale", "en"}, {"count", 6}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(
      value,
      "state not managed for field `news` on command `get_latest_news`. You must call `.manage()` "
      "before using this command");

  manage_feeds();
  // Below zero, not whole, one past the largest 32-bit unsigned value (4294967295), and a number
  // sent as text: each is refused while the arguments are read, before any request.
  for (const Json& count : {Json(-1), Json(1.5), Json(4294967296LL), Json("6")}) {
    auto [refused_ok, refusal] = call("get_latest_news", {{"locale", "en"}, {"count", count}});
    EXPECT_FALSE(refused_ok);
    ASSERT_TRUE(refusal.is_string()) << count;
    EXPECT_NE(refusal.get<std::string>().find("invalid args `count` for command `get_latest_news`"),
              std::string::npos);
  }
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(FeedsTest, RealmsAndOnlineCountAnswerThroughTheDispatcher) {
  manage_feeds();
  // Taken from the realms code's own clock, so that the first realm counts as fresh. The second
  // was updated 3600 seconds earlier and is reported offline, though it still shows its 12
  // players. Numbers sent as text are converted, and the entry without an ID is dropped.
  const auto now = realms::system_wall_clock_seconds();
  service_.script(
      "GetAllRealmsInfo",
      ScriptedReply::result(
          {{"Realms", Json::array({
                          Json{{"ID", 1}, {"Online", 250}, {"Lastupdate", now}},
                          Json{{"ID", "2"}, {"Online", "12"}, {"Lastupdate", now - 3600}},
                          Json{{"Online", 5}},
                      })}}));
  auto [realms_ok, realms] = call("get_all_realms");
  ASSERT_TRUE(realms_ok) << realms.dump();
  EXPECT_EQ(
      realms.dump(),
      R"([{"id":1,"players_online":250,"online":true},{"id":2,"players_online":12,"online":false}])");

  service_.script("GetTotalOnlinePlayerCount", ScriptedReply::result({{"OnlinePlayers", 1234}}));
  auto [count_ok, count] = call("get_total_online_player_count");
  ASSERT_TRUE(count_ok);
  EXPECT_EQ(count, 1234);
}

TEST_F(FeedsTest, ServiceErrorsReachThePageAsTheErrorRecord) {
  manage_feeds();
  // Four kinds of failure: an error reply keeps its number as errorId, HTTP 502 becomes "network"
  // even with a JSON body, and a reply with neither result nor error becomes "internal".
  service_.script("GetAllRealmsInfo", ScriptedReply::error(5, "realms down"));
  service_.script("GetTotalOnlinePlayerCount", ScriptedReply::raw("{}", 502));
  service_.script("GetLauncherChangelog", ScriptedReply::error(-1, "Unknown error"));
  service_.script("GetLauncherLastNews", ScriptedReply::raw(R"({"jsonrpc":"2.0","id":1})"));

  EXPECT_EQ(call("get_all_realms").second.dump(),
            R"({"code":"api","message":"api error 5: realms down","errorId":5})");
  auto online = call("get_total_online_player_count");
  EXPECT_FALSE(online.first);
  EXPECT_EQ(online.second["code"], "network");
  EXPECT_EQ(call("get_changelog").second.dump(),
            R"({"code":"api","message":"api error -1: Unknown error","errorId":-1})");
  EXPECT_EQ(call("get_latest_news", {{"locale", "fr"}, {"count", 1}}).second.dump(),
            R"({"code":"internal","message":"internal: missing result field","errorId":null})");
}

TEST_F(FeedsTest, TheWaitingCommandsSucceedWhenTheirServiceAppearsInTime) {
  service_.script(
      "GetLauncherChangelog",
      ScriptedReply::result(
          {{"versions",
            Json::parse(
                R"([{"version":"2.0.1","date":"2024-06-01","is_current":1,"entries":[{"type":"feature","text":"Realms"}]}])")}}));
  // std::launch::async is needed: a deferred call would run only at get(), after manage_feeds(),
  // and would never have to wait.
  auto realms = std::async(std::launch::async, [this] { return call("get_all_realms"); });
  auto online =
      std::async(std::launch::async, [this] { return call("get_total_online_player_count"); });
  auto changes = std::async(std::launch::async, [this] { return call("get_changelog"); });
  // Give the calls a moment to reach their wait; the answers do not depend on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The commands wait for their service before they send anything, so nothing may have arrived
  // yet.
  EXPECT_TRUE(service_.requests().empty());
  manage_feeds();

  // No replies are scripted for these two methods; the expected answers are an empty list and
  // zero.
  EXPECT_EQ(realms.get(), (std::pair<bool, OrderedJson>{true, OrderedJson::array()}));
  EXPECT_EQ(online.get(), (std::pair<bool, OrderedJson>{true, OrderedJson(0)}));
  auto [ok, list] = changes.get();
  ASSERT_TRUE(ok);
  EXPECT_EQ(list.dump(), R"([{"version":"2.0.1","date":"2024-06-01","isCurrent":true,)"
                         R"("entries":[{"entryType":"feature","text":"Realms"}]}])");
  // The second call is a cache hit.
  EXPECT_EQ(call("get_changelog").second, list);
  // Two calls of get_changelog, one request: the second was answered from the cache.
  EXPECT_EQ(service_.requests_for("GetLauncherChangelog").size(), 1u);
}

TEST_F(FeedsTest, TheWaitingCommandsGiveUpAfterTheirLimitWithoutARequest) {
  using std::chrono::milliseconds;
  // Called directly, not through the dispatcher, because this form takes the limit as an argument;
  // 60 ms keeps the test short.
  auto realms = fx_.run(realms::get_all_realms(fx_.app(), milliseconds(60)));
  auto online = fx_.run(realms::get_total_online_player_count(fx_.app(), milliseconds(60)));
  auto changes = fx_.run(changelog::get_changelog_command(fx_.app(), milliseconds(60)));
  ASSERT_FALSE(realms.ok());
  EXPECT_EQ(
      realms.error(),
      AppError::internal(
          "state velkarune_launcher_lib::realms::service::RealmsService not managed within 60ms"));
  ASSERT_FALSE(online.ok());
  // Both realms commands wait for the same service, so they give up with the same error.
  EXPECT_EQ(online.error(), realms.error());
  ASSERT_FALSE(changes.ok());
  EXPECT_EQ(changes.error(),
            AppError::internal("state velkarune_launcher_lib::changelog::service::ChangelogService "
                               "not managed within 60ms"));
  EXPECT_TRUE(service_.requests().empty());
}

TEST(FeedsSetupTest, SetupRegistersTheFeedServicesOnTheSharedApiClient) {
  SetupFixture setup;
  ASSERT_TRUE(setup.setup().ok());
  auto& state = setup.fx.state();
  auto api = state.get<api::ApiClient>();
  ASSERT_TRUE(api);
  ASSERT_TRUE(state.get<news::NewsService>());
  ASSERT_TRUE(state.get<realms::RealmsService>());
  ASSERT_TRUE(state.get<changelog::ChangelogService>());
  // Compares pointers: the services must hold the very client that setup manages, not another one
  // with equal settings.
  EXPECT_EQ(state.get<news::NewsService>()->api, api);
  EXPECT_EQ(state.get<realms::RealmsService>()->api, api);
  EXPECT_EQ(state.get<changelog::ChangelogService>()->api, api);
  // Setup itself loads no changelog; the cache is still empty afterwards.
  EXPECT_FALSE(state.get<changelog::ChangelogService>()->cache.has_value());
}

}  // namespace
}  // namespace velkarune::testing
