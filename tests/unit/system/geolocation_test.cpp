/*
 * Checks the country lookup against a scripted local HTTP service. Each test scripts replies, runs
 * detect_country to its end on a real runtime, and then looks at the returned text, the cell and
 * the captured log. The cell is the shared state: its first outcome, a code or UNKNOWN, is kept
 * and answers later calls without another request. cached_geo_is_ru reads that cell alone, so it
 * is false until a lookup has filled it.
 */
#include "system/geolocation_internal.h"

#include <future>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "fake_service.h"
#include "support/run_task.h"

namespace velkarune::system {
namespace {

using velkarune::testing::FakeService;
using velkarune::testing::run_task;
using velkarune::testing::ScriptedReply;

// Members are destroyed in reverse order, so the service goes before the runtime that carries the
// requests.
class CountryLookupTest : public ::testing::Test {
 protected:
  CountryLookupTest() : runtime_(nullptr, 2, 2) {}

  // Blocks the calling thread until the lookup has finished, so concurrent callers each need a
  // thread of their own.
  std::string detect(CountryCell& cell) {
    return run_task(runtime_,
                    detect_country(cell, runtime_, country_endpoint(service_.base_url())));
  }

  // Gives the first warning logged under the geolocation target, or nothing if the lookup logged
  // none; warnings from other code are skipped.
  std::optional<std::string> warning(const log::Capture& capture) {
    for (const auto& record : capture.records()) {
      if (record.level == log::Level::Warn &&
          record.target == "velkarune_launcher_lib::system::geolocation") {
        return record.message;
      }
    }
    return std::nullopt;
  }

  Runtime runtime_;
  FakeService service_;
};

// A code is two ASCII letters once the surrounding white space is gone. Its case is kept, so "ru"
// is stored as it came but does not count as Russian. An error status gives UNKNOWN even when the
// body is a valid code, as with 429 and "RU".
TEST_F(CountryLookupTest, RepliesGiveACodeOrUnknown) {
  struct Case {
    ScriptedReply reply;
    const char* stored;
    bool russian;
    const char* warning;  // empty: none
  } cases[] = {
      {ScriptedReply::text("RU\n"), "RU", true, ""},
      {ScriptedReply::text("  DE\r\n"), "DE", false, ""},
      {ScriptedReply::text("ru"), "ru", false, ""},
      {ScriptedReply::text("RUS"), "UNKNOWN", false,
       R"(geolocation: ipapi lookup failed: invalid country code: "RUS")"},
      {ScriptedReply::text(""), "UNKNOWN", false,
       R"(geolocation: ipapi lookup failed: invalid country code: "")"},
      {ScriptedReply::text("R1\n"), "UNKNOWN", false,
       R"(geolocation: ipapi lookup failed: invalid country code: "R1")"},
      {ScriptedReply::text("RU", 429), "UNKNOWN", false,
       "geolocation: ipapi lookup failed: HTTP 429 Too Many Requests: RU"},
      {ScriptedReply::text("down\n", 503), "UNKNOWN", false,
       R"(geolocation: ipapi lookup failed: HTTP 503 Service Unavailable: down\n)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    log::Capture capture;
    // A fresh cell for each case, since a filled one would answer without asking the service.
    CountryCell cell;
    service_.script_country(c.reply);
    EXPECT_EQ(detect(cell), c.stored);
    EXPECT_EQ(cell.get(), c.stored);
    EXPECT_EQ(cached_geo_is_ru(cell), c.russian);
    EXPECT_EQ(warning(capture).value_or(""), c.warning);
    // Success is logged at info level with the stored code; failures are covered by the warning
    // above.
    if (!*c.warning)
      EXPECT_TRUE(capture.contains(log::Level::Info,
                                   std::string("geolocation: detected country = ") + c.stored));
  }
}

TEST_F(CountryLookupTest, ALongHostileReplyIsReadAndLoggedOnlyInPart) {
  log::Capture capture;
  CountryCell cell;
  // The body starts with a valid code, then adds line breaks, a terminal escape and 100,000
  // letters.
  std::string hostile = "RU\n\x1b[31mforged line\n" + std::string(100'000, 'A');
  service_.script_country(ScriptedReply::text(hostile));
  EXPECT_EQ(detect(cell), "UNKNOWN");
  auto message = warning(capture);
  ASSERT_TRUE(message);
  EXPECT_EQ(
      message->rfind(
          "geolocation: ipapi lookup failed: invalid country code: \"RU\\n\\x1b[31mforged line\\n",
          0),
      0u)
      << *message;
  // The bound is far below the body's size, so the reply must be cut. The next two checks make
  // sure that it cannot start a new log line or send a control sequence to a terminal.
  EXPECT_LT(message->size(), 300u);
  EXPECT_EQ(message->find('\n'), std::string::npos);
  EXPECT_EQ(message->find('\x1b'), std::string::npos);
}

TEST_F(CountryLookupTest, OneRequestPerCellWhateverTheCallersAndTheOutcome) {
  CountryCell cell;
  auto slow = ScriptedReply::text("RU");
  // The delay keeps the first request open while the other callers arrive, so they have to wait
  // for its result instead of finding a filled cell.
  slow.delay = std::chrono::milliseconds(300);
  service_.script_country(slow);
  // Asking the cell before any lookup gives false and starts no request.
  EXPECT_FALSE(cached_geo_is_ru(cell));

  std::vector<std::future<std::string>> callers;
  for (int i = 0; i < 6; ++i)
    callers.push_back(std::async(std::launch::async, [&] { return detect(cell); }));
  for (auto& caller : callers) EXPECT_EQ(caller.get(), "RU");
  EXPECT_EQ(detect(cell), "RU");
  // Six concurrent callers and one later call share a single request.
  EXPECT_EQ(service_.country_requests(), 1u);
  EXPECT_EQ(service_.requests()[0].user_agent, "Velkarune/2.0");

  // A failure fills its cell too: the second call returns UNKNOWN although the next scripted reply
  // would be "RU".
  CountryCell failed;
  service_.script_country(ScriptedReply::text("nope", 500));
  service_.script_country(ScriptedReply::text("RU"));
  EXPECT_EQ(detect(failed), "UNKNOWN");
  EXPECT_EQ(detect(failed), "UNKNOWN");
  EXPECT_EQ(service_.country_requests(), 2u);  // one for each cell
}

TEST_F(CountryLookupTest, AnUnreachableServiceGivesUnknown) {
  CountryCell cell;
  FakeService gone;
  // The address is taken while the service runs and used after it has stopped, so the connection
  // itself fails and no HTTP status exists. The warning then says "request:" in place of a status.
  const std::string endpoint = country_endpoint(gone.base_url());
  gone.stop();
  log::Capture capture;
  EXPECT_EQ(run_task(runtime_, detect_country(cell, runtime_, endpoint)), "UNKNOWN");
  EXPECT_EQ(warning(capture).value_or("").rfind("geolocation: ipapi lookup failed: request: ", 0),
            0u);
  EXPECT_FALSE(cached_geo_is_ru(cell));
}

// A base address with a trailing slash must not produce a double slash before the path.
TEST(CountryEndpoint, JoinsThePathOnce) {
  EXPECT_EQ(country_endpoint("https://ipapi.co"), "https://ipapi.co/country_code");
  EXPECT_EQ(country_endpoint("http://127.0.0.1:5/"), "http://127.0.0.1:5/country_code");
}

}  // namespace
}  // namespace velkarune::system
