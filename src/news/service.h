#pragma once
// The news feed: one call of "GetLauncherLastNews" per request, its items read leniently and made
// ready for display (a plain-text excerpt, the cleaned HTML body, the item's address on the website
// and its picture addresses). Nothing is cached here; the main page keeps the list itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/velkarune.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "settings/service.h"

namespace velkarune::news {

struct NewsService {
  static constexpr std::string_view kStatePath = "velkarune_launcher_lib::news::service::NewsService";
  std::shared_ptr<api::ApiClient> api;
};

// The code that item addresses use and the service's id of a language.
struct NewsLanguage {
  std::string_view url_code;
  std::int32_t language_id;
};
NewsLanguage news_language_id(settings::Locale locale);

// One language version of a text field of a raw item.
struct LocalizedEntry {
  std::int32_t locale = 0;
  std::string value;
};

struct NewsItem {
  std::int64_t id = 0;
  std::string title;
  std::string description;
  std::string content;
  std::int64_t date = 0;
  std::optional<std::string> image;
  std::optional<std::string> hero_image;
  std::string url;
};

// {"id","title","description","content","date","image","hero_image","url"} in this order.
OrderedJson to_json(const NewsItem& item);

// A JSON integer in the signed 64-bit range, or a whole string of an optional "+" or "-" and ASCII
// digits in that range; nothing for every other value (floating-point numbers included).
std::optional<std::int64_t> json_as_i64_lenient(const Json* value);

// {"Locale": integer, "Value": non-empty string}; nothing when either does not read.
std::optional<LocalizedEntry> read_localized_entry(const Json& value);

// The entry of the language, else the first of locale 0, else the first readable one.
std::optional<std::string> pick_localized_text(const Json* field, std::int32_t language_id);

// base_url + "/assets/img/news/" + name; null for the empty name.
std::optional<std::string> news_image_url(std::string_view base_url, std::string_view name);

// The items of the service's "News" array in its order; items without a readable id are dropped.
std::vector<NewsItem> map_news_items(const Json& raw_items, std::string_view base_url, NewsLanguage language);

// The raw items of a "GetLauncherLastNews" result: its "News" array, or none.
const Json& news_array_of(const Json& result);

// Asks the service for count items in the locale's language and maps them. An error of the call
// comes back unchanged.
Task<Result<std::vector<NewsItem>>> fetch_latest_news(api::ApiClient& client, std::string base_url,
                                                      settings::Locale locale, std::uint32_t count);

}  // namespace velkarune::news
