#pragma once
// The news feed's inner steps, for its own source and its tests; other modules use service.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "news/service.h"

namespace velkarune::news {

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

// A JSON integer in the signed 64-bit range, or a whole string of an optional "+" or "-" and ASCII
// digits in that range; nothing for every other value (floating-point numbers included).
std::optional<std::int64_t> json_as_i64_lenient(const Json* value);

// The entry of the language, else the first of locale 0, else the first readable one.
std::optional<std::string> pick_localized_text(const Json* field, std::int32_t language_id);

// The items of the service's "News" array in its order; items without a readable id are dropped.
std::vector<NewsItem> map_news_items(const Json& raw_items, std::string_view base_url,
                                     NewsLanguage language);

}  // namespace velkarune::news
