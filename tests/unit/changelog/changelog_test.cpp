/*
 * Tests the reading of changelog JSON into releases and the 30-minute cache in front of the
 * request that fetches it. The parsing tests feed JSON straight to the parser and check which
 * releases and entries survive. The cache tests send calls through a real HTTP client to a
 * scripted local service, move a manual clock between calls, and count requests to tell a cached
 * answer from a fetched one. The last test swaps the HTTP client for one that makes two requests
 * overlap.
 */
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "changelog/service_internal.h"
#include "core/logging.h"
#include "fake_service.h"
#include "support/run_task.h"

namespace velkarune::changelog {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::ScriptedReply;

// Wraps the list in the object that the parser expects, so a test only has to spell out the array.
std::vector<ChangelogRelease> parse(const char* versions_json) {
  return parse_changelog(Json{{"versions", Json::parse(versions_json)}});
}

TEST(ParseChangelogTest, IsCurrentIsTrueOnlyForTrueAndPositiveIntegers) {
  struct Case {
    const char* value;  // null: member absent
    bool expected;
  };
  // The last value is 2^64 - 1, which fits only an unsigned 64-bit integer; read as signed it
  // would turn into -1 and count as false. 1.0 is refused although it equals one, because it is a
  // floating-point number.
  const Case cases[] = {{"true", true},   {"1", true},          {"7", true},
                        {"false", false}, {"0", false},         {"-1", false},
                        {"1.0", false},   {R"("true")", false}, {"null", false},
                        {nullptr, false}, {"[1]", false},       {"18446744073709551615", true}};
  for (const auto& c : cases) {
    // The version must be there, as a release without one is dropped and there would be no flag to
    // check. A null value leaves the member out, which is a different case from the JSON null in
    // the table.
    Json release = {{"version", "1.0"}};
    if (c.value) release["is_current"] = Json::parse(c.value);
    auto out = parse_changelog_release(release);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->is_current, c.expected) << (c.value ? c.value : "absent");
  }
}

TEST(ParseChangelogTest, ReleasesNeedAStringVersionAndEntriesANonEmptyText) {
  auto out = parse(R"([
    {"version": 2, "entries": [{"text": "dropped"}]},
    {"entries": []},
    {"version": "", "date": 20240101},
    {"version": "2.0.1", "date": "2024-05-01", "is_current": true, "entries": [
       {"type": "feature", "text": "New"}, {"text": "Plain"}, {"type": 3, "text": "Numbered"},
       {"type": "", "text": "Empty type"}, {"type": "fix", "text": ""}, {"type": "fix"}, "x", {"text": 5}
    ]},
    {"version": "1.0.0", "entries": [{"text": ""}]},
    {"version": "0.9", "entries": {"text": "not an array"}},
    "1.0", null
  ])");
  // Eight elements go in and four come out. The numeric version, the missing version, the bare
  // string and the null are dropped, while an empty version string is enough to stay.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].version, "");
  // The date was the number 20240101; a date of the wrong type reads as empty and does not cost
  // the release its place.
  EXPECT_EQ(out[0].date, "");
  EXPECT_TRUE(out[0].entries.empty());
  const auto& current = out[1];
  EXPECT_EQ(current.version, "2.0.1");
  EXPECT_EQ(current.date, "2024-05-01");
  EXPECT_TRUE(current.is_current);
  // Of eight entries, four have a non-empty string as text. A missing or numeric type becomes
  // "fix", but an empty type string is kept as it is.
  ASSERT_EQ(current.entries.size(), 4u);
  EXPECT_EQ(current.entries[0].entry_type, "feature");
  EXPECT_EQ(current.entries[1].entry_type, "fix");
  EXPECT_EQ(current.entries[2].entry_type, "fix");
  EXPECT_EQ(current.entries[3].entry_type, "");
  EXPECT_EQ(current.entries[3].text, "Empty type");
  EXPECT_TRUE(out[2].entries.empty());
  EXPECT_TRUE(out[3].entries.empty());
  // Comparing the dumped text pins the order of the members as well as the change from is_current
  // to isCurrent and from entry_type to entryType.
  EXPECT_EQ(to_json(current).dump(),
            R"({"version":"2.0.1","date":"2024-05-01","isCurrent":true,"entries":[)"
            R"({"entryType":"feature","text":"New"},{"entryType":"fix","text":"Plain"},)"
            R"({"entryType":"fix","text":"Numbered"},{"entryType":"","text":"Empty type"}]})");
  EXPECT_EQ(to_json(out[2]).dump(),
            R"({"version":"1.0.0","date":"","isCurrent":false,"entries":[]})");
}

TEST(ParseChangelogTest, ResultsWithoutAVersionsArrayGiveNoReleases) {
  // The last result is an array, not an object, so the parser has to check the kind of value
  // before it looks up a member.
  for (const char* result :
       {"{}", R"({"versions":null})", R"({"versions":{"version":"1"}})", R"([{"version":"1"}])"}) {
    EXPECT_TRUE(parse_changelog(Json::parse(result)).empty()) << result;
  }
}

// A steady clock that the test moves on by hand.
struct ManualClock {
  // Guards now, since the service may read the clock on a runtime thread while the test thread
  // moves it.
  std::mutex mutex;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 100h;

  void advance(std::chrono::seconds by) {
    std::lock_guard lock(mutex);
    now += by;
  }
  // The returned function holds a pointer to this clock, so the clock must outlive whatever was
  // given the reader.
  MonotonicClock reader() {
    return [this] {
      std::lock_guard lock(mutex);
      return now;
    };
  }
};

Json versions(std::initializer_list<const char*> names) {
  Json list = Json::array();
  for (const char* name : names) list.push_back({{"version", name}});
  return {{"versions", list}};
}

std::vector<std::string> names(const std::vector<ChangelogRelease>& releases) {
  std::vector<std::string> out;
  for (const auto& release : releases) out.push_back(release.version);
  return out;
}

class ChangelogCacheTest : public ::testing::Test {
 protected:
  ChangelogCacheTest() : runtime_(nullptr, 2, 2) {
    auto http = api::make_curl_http_client(runtime_, {});
    service_ = std::make_shared<ChangelogService>(
        std::make_shared<api::ApiClient>(fake_.rpc_url(), "token-0", *http), clock_.reader());
  }

  Result<std::vector<ChangelogRelease>> call() {
    return testing::run_task(runtime_, get_changelog(*service_));
  }
  std::size_t requests() const { return fake_.requests_for("GetLauncherChangelog").size(); }

  // Returns the field from the first matching record that has it. Later records with the same
  // message are not reached, so after two cache hits this still gives the age of the first.
  std::optional<std::string> logged_field(std::string_view message, std::string_view field) {
    for (const auto& record : capture_.records()) {
      if (record.message != message) continue;
      for (const auto& f : record.fields) {
        if (f.name == field) return f.value;
      }
    }
    return std::nullopt;
  }

  // The order of these members matters. The constructor body uses the runtime, the fake service
  // and the clock to build service_, and since members are destroyed in reverse, service_ lets go
  // of its share before the things it refers to are gone.
  log::Capture capture_;
  Runtime runtime_;
  FakeService fake_;
  ManualClock clock_;
  std::shared_ptr<ChangelogService> service_;
};

TEST_F(ChangelogCacheTest, AnswersFromTheCacheForLessThan30Minutes) {
  fake_.script("GetLauncherChangelog", ScriptedReply::result(versions({"2.0", "1.0"})));
  auto first = call();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(names(*first), (std::vector<std::string>{"2.0", "1.0"}));
  EXPECT_EQ(logged_field("changelog: cached fresh response (ttl 30m)", "count"), "2");
  EXPECT_EQ(Json::parse(fake_.requests_for("GetLauncherChangelog")[0].body)["params"],
            Json::array({"token-0"}));

  // 600 s is well inside the 1800 s limit, so the same names come back, the request count stays at
  // 1 and the log gives the age as 600.
  clock_.advance(600s);
  auto second = call();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(names(*second), names(*first));
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(logged_field("changelog: cache hit", "age_secs"), "600");

  // 600 + 1199 = 1799, the last whole second at which the entry is still served.
  clock_.advance(1199s);  // 1799 s after the fetch
  ASSERT_TRUE(call().ok());
  EXPECT_EQ(requests(), 1u);

  // The limit itself is already too old: an age of exactly 1800 s leads to a second request, whose
  // list replaces the cached one.
  clock_.advance(1s);  // 1800 s: stale
  fake_.script("GetLauncherChangelog", ScriptedReply::result(versions({"3.0"})));
  auto third = call();
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(names(*third), (std::vector<std::string>{"3.0"}));
  EXPECT_EQ(requests(), 2u);
  ASSERT_TRUE(service_->cache.has_value());
  EXPECT_EQ(names(service_->cache->releases), (std::vector<std::string>{"3.0"}));
}

TEST_F(ChangelogCacheTest, AFailedRefreshAnswersTheErrorAndKeepsNothing) {
  fake_.script("GetLauncherChangelog", ScriptedReply::result(versions({"1.0"})));
  ASSERT_TRUE(call().ok());
  // Brings the entry to the limit, so the next call has to go to the service and meets the
  // scripted error.
  clock_.advance(1800s);
  fake_.script("GetLauncherChangelog", ScriptedReply::error(9, "changelog down"));
  auto failed = call();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), AppError::api(9, "changelog down"));
  // The stale entry stays in place but is not served: the next call asks again.
  EXPECT_EQ(names(service_->cache->releases), (std::vector<std::string>{"1.0"}));
  fake_.script("GetLauncherChangelog", ScriptedReply::result(versions({"1.1"})));
  // The clock has not moved since the failure. Had the failed refresh renewed the entry's time,
  // this call would answer "1.0" and the count would stop at 2.
  auto next = call();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(names(*next), (std::vector<std::string>{"1.1"}));
  EXPECT_EQ(requests(), 3u);
}

TEST_F(ChangelogCacheTest, AFailureBeforeAnyFetchLeavesTheCacheEmpty) {
  fake_.script("GetLauncherChangelog", ScriptedReply::raw("not json"));
  EXPECT_FALSE(call().ok());
  EXPECT_FALSE(service_->cache.has_value());
}

TEST_F(ChangelogCacheTest, AnEmptyListIsCachedLikeAnyOther) {
  // An empty object has no versions and so gives zero releases. The cache must tell "fetched and
  // empty" from "never fetched", or each call would ask again.
  fake_.script("GetLauncherChangelog", ScriptedReply::result(Json::object()));
  auto first = call();
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(logged_field("changelog: cached fresh response (ttl 30m)", "count"), "0");
  clock_.advance(1000s);
  auto second = call();
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(requests(), 1u);
}

// An HTTP stand-in that holds every request until the expected number has arrived, so calls that
// miss the cache together are really in flight together.
class RendezvousHttp : public api::HttpClient {
 public:
  explicit RendezvousHttp(int expected) : expected_(expected) {}

  Task<Result<api::HttpResponse, api::HttpError>> send(api::HttpRequest) override {
    // The atomic increment gives each request its own number, which picks the release name in its
    // reply: 1 gets "first", the other gets "second". The wait after it suspends the task without
    // blocking a runtime thread. It ends only when enough requests have arrived, so a service that
    // made the second call wait for the first would hang here.
    const int mine = ++arrived_;
    while (arrived_.load() < expected_) co_await Runtime::sleep(std::chrono::milliseconds(5));
    co_return api::HttpResponse{.status = 200,
                                .body = Json{{"jsonrpc", "2.0"},
                                             {"id", mine},
                                             {"result", versions({mine == 1 ? "first" : "second"})}}
                                            .dump()};
  }

 private:
  const int expected_;
  std::atomic<int> arrived_{0};
};

TEST(ChangelogConcurrencyTest, CallsThatMissTogetherEachFetchAndTheLastStoreStays) {
  Runtime runtime(nullptr, 2, 2);
  // Nothing is sent to this address, because the client passed in answers by itself.
  ChangelogService service(std::make_shared<api::ApiClient>("http://127.0.0.1:9/rpc", "t",
                                                            std::make_shared<RendezvousHttp>(2)));
  // Each call gets a thread of its own because run_task hands back a finished result. Run one
  // after the other, the first would wait forever for the second request.
  auto a = std::async(std::launch::async,
                      [&] { return testing::run_task(runtime, get_changelog(service)); });
  auto b = std::async(std::launch::async,
                      [&] { return testing::run_task(runtime, get_changelog(service)); });
  auto first = a.get();
  auto second = b.get();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // Each call answers the list it fetched itself.
  std::set<std::string> answered{names(*first).at(0), names(*second).at(0)};
  // Which call is numbered first is left to scheduling, so the answers are compared as a set.
  EXPECT_EQ(answered, (std::set<std::string>{"first", "second"}));
  ASSERT_TRUE(service.cache.has_value());
  // Either list may be stored last, so the cache only has to hold one of the two.
  EXPECT_TRUE(answered.count(names(service.cache->releases).at(0)));
}

}  // namespace
}  // namespace velkarune::changelog
