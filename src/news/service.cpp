/*
 * Fetches the launcher's news through one authenticated RPC call and turns the raw JSON into items
 * ready for display. fetch_latest_news first settles the language, whose id goes into the request
 * and whose code goes into the item addresses, then passes the "News" array to map_news_items.
 * There each item is read field by field through the lenient readers, which answer a missing or
 * unusable value with nothing. The mapper replaces that with a default, or drops the item when it
 * is the id that is unreadable, so one bad item does not cost the others.
 */
#include "news/service.h"
#include "news/service_internal.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/logging.h"
#include "news/excerpt.h"
#include "news/html_cleanup.h"

namespace velkarune::news {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::news::service";
constexpr std::string_view kMethod = "GetLauncherLastNews";
constexpr std::string_view kUntitled = "Untitled";

// A missing or non-string member gives an empty string, which news_image_url in turn reads as "no
// picture".
std::string text_or_empty(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// An optional sign ("+" or "-"), then ASCII digits only, the whole text, within range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Refuses an empty text as well as a lone sign, whose only character has just been removed.
  if (text.empty()) return std::nullopt;
  // Only one sign was taken off, so "+-5" stops here, as do blanks and "4.2".
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The magnitude of INT64_MIN does not fit an int64, so read it unsigned first.
  std::uint64_t magnitude = 0;
  // With only digits left, this fails just for a number beyond the unsigned 64-bit range, such as
  // one of 21 digits without leading zeros.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // kMax + 1 is 9223372036854775808, the magnitude of INT64_MIN. The subtraction below wraps in
    // unsigned arithmetic: for 5 it gives 2^64 - 5, which converts to -5.
    if (magnitude > kMax + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// The signed 64-bit value of a JSON integer; none for floats and integers beyond the range.
std::optional<std::int64_t> json_integer_i64(const Json& value) {
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values; without it 2^63 would come out negative.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

NewsLanguage news_language_id(settings::Locale locale) {
  switch (locale) {
    case settings::Locale::En:
      return {"en", 0};
    case settings::Locale::Fr:
      return {"fr", 1};
    case settings::Locale::Es:
      return {"es", 3};
    case settings::Locale::Ru:
      return {"ru", 4};
    case settings::Locale::Pt:
      return {"pt", 7};
  }
  // A value that matches no case is treated as English, whose id 0 is also the fallback locale of
  // pick_localized_text.
  return {"en", 0};
}

OrderedJson to_json(const NewsItem& item) {
  OrderedJson out = OrderedJson::object();
  out["id"] = item.id;
  out["title"] = item.title;
  out["description"] = item.description;
  out["content"] = item.content;
  out["date"] = item.date;
  // A missing picture is written as null, so the key is present in every item.
  out["image"] = item.image ? OrderedJson(*item.image) : OrderedJson(nullptr);
  out["hero_image"] = item.hero_image ? OrderedJson(*item.hero_image) : OrderedJson(nullptr);
  out["url"] = item.url;
  return out;
}

std::optional<std::int64_t> json_as_i64_lenient(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return parse_signed_decimal(value->get_ref<const std::string&>());
  return json_integer_i64(*value);
}

namespace {

// Both members must be usable: an integer "Locale" (the string "1" is not accepted here, unlike
// for item ids) and a non-empty string "Value". A locale of 4294967297 is narrowed to 1.
std::optional<LocalizedEntry> read_localized_entry(const Json& value) {
  const Json* locale = find_member(value, "Locale");
  const Json* text = find_member(value, "Value");
  if (!locale || !text) return std::nullopt;
  auto id = json_integer_i64(*locale);
  if (!id || !text->is_string() || text->get_ref<const std::string&>().empty()) return std::nullopt;
  // The low 32 bits, read as a signed number.
  return LocalizedEntry{
      static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*id))),
      text->get<std::string>()};
}

}  // namespace

// Since entries with an empty text were never collected, an empty translation falls through to the
// next choice. With texts for locales 3 and 0, language 1 gets the text of 0; with texts for 3 and
// 4 only, it gets whichever comes first.
std::optional<std::string> pick_localized_text(const Json* field, std::int32_t language_id) {
  if (!field || !(field->is_array() || field->is_object())) return std::nullopt;
  // Json objects are sorted maps, so their values come in ascending byte order of the names.
  std::vector<LocalizedEntry> entries;
  for (const auto& candidate : *field) {
    if (auto entry = read_localized_entry(candidate)) entries.push_back(std::move(*entry));
  }
  if (entries.empty()) return std::nullopt;
  for (const auto& entry : entries) {
    if (entry.locale == language_id) return entry.value;
  }
  for (const auto& entry : entries) {
    if (entry.locale == 0) return entry.value;
  }
  return entries.front().value;
}

namespace {

// The slash after the base address is added here, so base_url is expected without one at its end.
std::optional<std::string> news_image_url(std::string_view base_url, std::string_view name) {
  if (name.empty()) return std::nullopt;
  return fmt::format("{}/assets/img/news/{}", base_url, name);
}

}  // namespace

std::vector<NewsItem> map_news_items(const Json& raw_items, std::string_view base_url,
                                     NewsLanguage language) {
  std::vector<NewsItem> items;
  if (!raw_items.is_array()) return items;
  for (const auto& raw : raw_items) {
    // A present "ID" decides, readable or not; "Id" only stands in when "ID" is absent.
    const Json* id_member = find_member(raw, "ID");
    if (!id_member) id_member = find_member(raw, "Id");
    auto id = json_as_i64_lenient(id_member);
    // Only this item is skipped; the later ones are still mapped.
    if (!id) continue;

    NewsItem item;
    item.id = *id;
    item.date = json_as_i64_lenient(find_member(raw, "Date")).value_or(0);
    item.title = pick_localized_text(find_member(raw, "Title"), language.language_id)
                     .value_or(std::string(kUntitled));
    // Kept in its raw form because the excerpt and the cleaned body are each made from it, not one
    // from the other.
    const std::string raw_content =
        pick_localized_text(find_member(raw, "Content"), language.language_id).value_or("");
    item.description = news_excerpt(raw_content);
    item.content = clean_news_html(raw_content);
    // The names cross over: "PictureAlt" feeds image, while "Picture" feeds hero_image.
    item.image = news_image_url(base_url, text_or_empty(find_member(raw, "PictureAlt")));
    item.hero_image = news_image_url(base_url, text_or_empty(find_member(raw, "Picture")));
    // For language code "fr" and id 42 the address ends in "/fr/news/42".
    item.url = fmt::format("{}/{}/news/{}", base_url, language.url_code, item.id);
    items.push_back(std::move(item));
  }
  return items;
}

namespace {

// Returns a reference into result, so result must outlive its use. The empty array is static for
// the same reason: a local one would be gone on return.
const Json& news_array_of(const Json& result) {
  static const Json kNone = Json::array();
  const Json* news = find_member(result, "News");
  return news && news->is_array() ? *news : kNone;
}

}  // namespace

// base_url is taken by value so that the coroutine owns it across the suspension; client is only
// referenced and must live until the task has finished.
Task<Result<std::vector<NewsItem>>> fetch_latest_news(api::ApiClient& client, std::string base_url,
                                                      settings::Locale locale,
                                                      std::uint32_t count) {
  const NewsLanguage language = news_language_id(locale);
  // The parameters are positional, so their order is part of the call.
  Json params = Json::array({count, language.language_id, ""});
  auto result =
      co_await api::api_rpc_call_authenticated(client, std::string(kMethod), std::move(params));
  if (!result) co_return std::move(result).error();
  log::debug(kTarget, fmt::format("{} raw response", kMethod),
             {log::field("result", dump_sorted(*result))});
  co_return map_news_items(news_array_of(*result), base_url, language);
}

}  // namespace velkarune::news
