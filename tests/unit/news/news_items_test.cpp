/*
 * Follows news from the service's JSON to finished items. The first tests call the mapping helpers
 * directly with hand-made JSON: lenient integers, choice of a localized text, defaults, and the
 * derived excerpt and body. The fixture tests then send a real request through the API client to a
 * fake service, check the parameters it received, and feed scripted replies back through the same
 * mapping.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fake_service.h"
#include "news/service_internal.h"
#include "support/run_task.h"

namespace velkarune::news {
namespace {

using testing::FakeService;
using testing::ScriptedReply;

// Has no slash at the end, because the paths put after it begin with one.
constexpr std::string_view kBase = "https://news.example.org";
const NewsLanguage kEnglish = news_language_id(settings::Locale::En);

// Wraps the pointer-taking reader for a value that is present; the null pointer is tested on its
// own.
std::optional<std::int64_t> lenient(const char* json_text) {
  const Json value = Json::parse(json_text);
  return json_as_i64_lenient(&value);
}

TEST(JsonAsI64LenientTest, ReadsIntegersAndDigitStringsOnly) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> expected;
  };
  // Text must be digits with at most one sign in front and nothing around them, and must fit 64
  // bits: 9223372036854775808 is one above INT64_MAX and is refused both as text and as a number.
  // 5e2 is a whole number in value, but JSON parses it as floating point, so it is refused like
  // 4.0.
  const Case cases[] = {
      {"12", 12},
      {"-7", -7},
      {R"("42")", 42},
      {R"("+42")", 42},
      {R"("-7")", -7},
      {R"("9223372036854775807")", INT64_MAX},
      {R"("-9223372036854775808")", INT64_MIN},
      {"-9223372036854775808", INT64_MIN},
      {R"("9223372036854775808")", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {R"(" 42")", std::nullopt},
      {R"("42 ")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("+")", std::nullopt},
      {R"("+-1")", std::nullopt},
      {R"("4.0")", std::nullopt},
      {"4.0", std::nullopt},
      {"5e2", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {R"({"a":1})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lenient(c.json), c.expected) << c.json;
  // The null pointer stands for a member that is absent.
  EXPECT_EQ(json_as_i64_lenient(nullptr), std::nullopt);
}

std::vector<NewsItem> map(const Json& items, NewsLanguage language = kEnglish) {
  return map_news_items(items, kBase, language);
}

Json entry(Json locale, Json value) {
  return {{"Locale", std::move(locale)}, {"Value", std::move(value)}};
}

TEST(MapNewsItemsTest, IdComesFromIdOnlyWhenIdIsAbsent) {
  // Four of eleven entries survive. "ID": null still counts as present, so the "Id" beside it is
  // not consulted and the entry is dropped. Entries with an unreadable id, without one, or that
  // are no objects are left out, and the others keep their order.
  const Json items = Json::parse(R"([
    {"ID": 12}, {"ID": "42"}, {"ID": "+42"}, {"ID": " 42"}, {"ID": 4.0}, {"ID": true},
    {"ID": null, "Id": 5}, {"Id": "-7"}, {"Title": "no id"}, 17, "x"
  ])");
  auto out = map(items);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].id, 12);
  EXPECT_EQ(out[1].id, 42);
  EXPECT_EQ(out[2].id, 42);
  EXPECT_EQ(out[3].id, -7);
  EXPECT_EQ(out[3].url, "https://news.example.org/en/news/-7");
}

TEST(MapNewsItemsTest, DateAndPicturesTakeTheirDefaults) {
  const Json items = Json::parse(R"([
    {"ID": 1}, {"ID": 2, "Date": "abc"}, {"ID": 3, "Date": 1.5}, {"ID": 4, "Date": "123"},
    {"ID": 5, "Date": 1700000000, "PictureAlt": "", "Picture": "hero image.png"},
    {"ID": 6, "PictureAlt": 7, "Picture": "b.jpg"}
  ])");
  auto out = map(items);
  ASSERT_EQ(out.size(), 6u);
  // A missing or unreadable date becomes 0 and does not cost the item; 1.5 is not rounded.
  EXPECT_EQ(out[0].date, 0);
  EXPECT_EQ(out[1].date, 0);
  EXPECT_EQ(out[2].date, 0);
  EXPECT_EQ(out[3].date, 123);
  EXPECT_EQ(out[4].date, 1700000000);
  EXPECT_EQ(out[0].image, std::nullopt);
  EXPECT_EQ(out[0].hero_image, std::nullopt);
  // An empty PictureAlt counts as no image, as does one that is not text.
  EXPECT_EQ(out[4].image, std::nullopt);
  // The file name is appended as received, so its blank is not percent-encoded.
  EXPECT_EQ(out[4].hero_image, "https://news.example.org/assets/img/news/hero image.png");
  EXPECT_EQ(out[5].image, std::nullopt);
  EXPECT_EQ(out[5].hero_image, "https://news.example.org/assets/img/news/b.jpg");
}

TEST(MapNewsItemsTest, TitlePicksTheLanguageThenLocaleZeroThenTheFirst) {
  const Json pair = Json::array({entry(4, "A"), entry(0, "B")});
  // Russian is locale 4 and matches the first entry; French matches neither and falls back to
  // locale 0.
  EXPECT_EQ(pick_localized_text(&pair, news_language_id(settings::Locale::Ru).language_id), "A");
  EXPECT_EQ(pick_localized_text(&pair, news_language_id(settings::Locale::Fr).language_id), "B");
  const Json no_match = Json::array({entry(3, "C"), entry(1, "D")});
  // With no match and no locale 0, the first entry is taken.
  EXPECT_EQ(pick_localized_text(&no_match, kEnglish.language_id), "C");
  // Object members are taken in ascending byte order of their names.
  const Json object = {{"b", entry(1, "X")}, {"a", entry(3, "Y")}};
  EXPECT_EQ(pick_localized_text(&object, kEnglish.language_id), "Y");
  // The locale is the low 32 bits, read as a signed number.
  const Json wide = Json::array({entry(3, "C"), entry(4294967297LL, "F")});
  EXPECT_EQ(pick_localized_text(&wide, 1), "F");
  // 4294967295 has all 32 bits set, which reads as -1 when signed.
  const Json negative = Json::array({entry(3, "C"), entry(4294967295LL, "N")});
  EXPECT_EQ(pick_localized_text(&negative, -1), "N");
}

TEST(MapNewsItemsTest, UnreadableTitlesGiveUntitled) {
  // Item 2 offers an empty text, a fractional locale, a locale given as text and an entry that is
  // no object, and none of them is usable. Item 4's locale is beyond the signed 64-bit range, so
  // its entry does not count either.
  const Json items = Json::array({
      Json{{"ID", 1}},
      Json{{"ID", 2},
           {"Title", Json::array({entry(0, ""), entry(2.0, "float"), entry("1", "text"), 5})}},
      Json{{"ID", 3}, {"Title", "plain string"}},
      Json{{"ID", 4}, {"Title", Json::array({entry(9223372036854775808ULL, "huge")})}},
      Json{{"ID", 5}, {"Title", Json::array({entry(1, "Caf&eacute; <b>")})}},
  });
  auto out = map(items, news_language_id(settings::Locale::Fr));
  ASSERT_EQ(out.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i].title, "Untitled") << i;
  EXPECT_EQ(out[4].title, "Caf&eacute; <b>");  // exactly as received
}

TEST(MapNewsItemsTest, ContentGivesBothTheExcerptAndTheCleanedBody) {
  const Json items = Json::array({
      Json{{"ID", 1}},
      Json{{"ID", 2},
           {"Content",
            Json::array({entry(
                0, "<p>Hello &amp; <a href=\"javascript:x\" onclick=\"y\">go</a></p><p> </p>")})}},
  });
  auto out = map(items);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].description, "");
  EXPECT_EQ(out[0].content, "");
  // The excerpt decodes "&amp;" because it is plain text, while the body below keeps the reference
  // because it is still HTML.
  EXPECT_EQ(out[1].description, "Hello & go");
  EXPECT_EQ(out[1].content, "<p>Hello &amp; <a>go</a></p>");
}

TEST(MapNewsItemsTest, JsonFormKeepsTheKeyOrder) {
  NewsItem item{.id = -3,
                .title = "t",
                .description = "d",
                .content = "c",
                .date = 9,
                .image = std::nullopt,
                .hero_image = "h",
                .url = "u"};
  // The keys come in the order of the fields, not sorted by name, and a missing image is written
  // as null instead of being left out.
  EXPECT_EQ(
      to_json(item).dump(),
      R"({"id":-3,"title":"t","description":"d","content":"c","date":9,"image":null,"hero_image":"h","url":"u"})");
}

class FetchNewsTest : public ::testing::Test {
 protected:
  FetchNewsTest() : runtime_(nullptr, 2, 2) {
    auto http = api::make_curl_http_client(runtime_, {});
    client_ = std::make_shared<api::ApiClient>(service_.rpc_url(), "token-0", *http);
  }

  Result<std::vector<NewsItem>> fetch(settings::Locale locale, std::uint32_t count) {
    return testing::run_task(runtime_,
                             fetch_latest_news(*client_, std::string(kBase), locale, count));
  }

  // Declared first and therefore destroyed last, after the client and the fake service.
  Runtime runtime_;
  FakeService service_;
  std::shared_ptr<api::ApiClient> client_;
};

TEST_F(FetchNewsTest, SendsTokenCountLanguageAndAnEmptyText) {
  ASSERT_TRUE(fetch(settings::Locale::Pt, 6).ok());
  ASSERT_TRUE(fetch(settings::Locale::Es, 0).ok());
  auto requests = service_.requests_for("GetLauncherLastNews");
  ASSERT_EQ(requests.size(), 2u);
  // The parameters go by position: token, count, language number, empty text. Portuguese is sent
  // as 7 and Spanish as 3, and a count of 0 is passed on as it is.
  EXPECT_EQ(Json::parse(requests[0].body)["params"], Json::parse(R"(["token-0",6,7,""])"));
  EXPECT_EQ(Json::parse(requests[1].body)["params"], Json::parse(R"(["token-0",0,3,""])"));
}

// A successful call whose result has an unexpected shape means no news, not an error. A single
// object under "News" is not treated as a list of one.
TEST_F(FetchNewsTest, ResultsWithoutANewsArrayGiveNoItems) {
  for (const char* result :
       {R"({"News":null})", R"({})", R"([{"ID":1}])", R"({"News":{"ID":1}})", "7"}) {
    service_.script("GetLauncherLastNews", ScriptedReply::result(Json::parse(result)));
    auto items = fetch(settings::Locale::En, 3);
    ASSERT_TRUE(items.ok()) << result;
    EXPECT_TRUE(items->empty()) << result;
  }
}

TEST_F(FetchNewsTest, AnswersTheWholeListInTheServicesOrder) {
  Json news = Json::array();
  // The repeated id 3 checks that duplicates are kept. A count of 0 is requested and four items
  // come back, so the reply is not cut to the count.
  for (int id : {5, 3, 9, 3}) news.push_back({{"ID", id}});
  service_.script("GetLauncherLastNews", ScriptedReply::result({{"News", news}}));
  auto items = fetch(settings::Locale::Ru, 0);
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0].id, 5);
  EXPECT_EQ((*items)[3].id, 3);
  EXPECT_EQ((*items)[2].url, "https://news.example.org/ru/news/9");
}

TEST_F(FetchNewsTest, AnErrorOfTheCallComesBackUnchanged) {
  service_.script("GetLauncherLastNews", ScriptedReply::error(77, "news down"));
  auto items = fetch(settings::Locale::En, 3);
  ASSERT_FALSE(items.ok());
  // Both the service's code and its message must reach the caller, with no wrapping text.
  EXPECT_EQ(items.error(), AppError::api(77, "news down"));
}

}  // namespace
}  // namespace velkarune::news
