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
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::news::service::NewsService";
  std::shared_ptr<api::ApiClient> api;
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

// Asks the service for count items in the locale's language and maps them. An error of the call
// comes back unchanged.
Task<Result<std::vector<NewsItem>>> fetch_latest_news(api::ApiClient& client, std::string base_url,
                                                      settings::Locale locale, std::uint32_t count);

}  // namespace velkarune::news
