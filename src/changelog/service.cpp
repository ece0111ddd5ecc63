/*
 * Fetches the launcher's changelog and keeps the parsed result in the ChangelogService cache.
 * get_changelog answers from the cache while it is younger than kCacheTtl; otherwise it calls the
 * service, parses the reply and replaces the cache. Parsing is lenient at each level: a malformed
 * release or entry is skipped and the rest are kept. to_json is the outward half, with key names
 * that differ from those read from the service.
 */
#include "changelog/service.h"
#include "changelog/service_internal.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/logging.h"

namespace velkarune::changelog {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::changelog::service";
constexpr std::string_view kMethod = "GetLauncherChangelog";
constexpr std::string_view kDefaultEntryType = "fix";

// A boolean as it is; a non-negative JSON integer as "not 0"; anything else false.
bool read_is_current(const Json* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  // A parsed 1 gives true, while -1 and the floating-point 1.0 give false.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
  if (value->is_number_integer()) return value->get<std::int64_t>() > 0;
  return false;
}

// A raw entry with a non-empty string "text"; "type" defaults to "fix".
std::optional<ChangelogEntry> parse_changelog_entry(const Json& raw) {
  const Json* text = find_member(raw, "text");
  // An entry without text is dropped, whereas a missing or non-string type only falls back to the
  // default.
  if (!text || !text->is_string() || text->get_ref<const std::string&>().empty())
    return std::nullopt;
  const Json* type = find_member(raw, "type");
  return ChangelogEntry{
      type && type->is_string() ? type->get<std::string>() : std::string(kDefaultEntryType),
      text->get<std::string>()};
}

}  // namespace

OrderedJson to_json(const ChangelogRelease& release) {
  OrderedJson entries = OrderedJson::array();
  for (const auto& entry : release.entries) {
    OrderedJson item = OrderedJson::object();
    item["entryType"] = entry.entry_type;
    item["text"] = entry.text;
    entries.push_back(std::move(item));
  }
  OrderedJson out = OrderedJson::object();
  out["version"] = release.version;
  out["date"] = release.date;
  out["isCurrent"] = release.is_current;
  out["entries"] = std::move(entries);
  return out;
}

// Only a string "version" is required. A bad date keeps the field's default, and a missing or
// non-array "entries" leaves the list empty.
std::optional<ChangelogRelease> parse_changelog_release(const Json& raw) {
  const Json* version = find_member(raw, "version");
  if (!version || !version->is_string()) return std::nullopt;
  ChangelogRelease release;
  release.version = version->get<std::string>();
  if (const Json* date = find_member(raw, "date"); date && date->is_string())
    release.date = date->get<std::string>();
  release.is_current = read_is_current(find_member(raw, "is_current"));
  if (const Json* entries = find_member(raw, "entries"); entries && entries->is_array()) {
    for (const auto& element : *entries) {
      if (auto entry = parse_changelog_entry(element)) release.entries.push_back(std::move(*entry));
    }
  }
  return release;
}

std::vector<ChangelogRelease> parse_changelog(const Json& result) {
  std::vector<ChangelogRelease> releases;
  const Json* versions = find_member(result, "versions");
  // A reply without a "versions" array gives an empty list, not an error, and get_changelog caches
  // that list like any other.
  if (!versions || !versions->is_array()) return releases;
  for (const auto& element : *versions) {
    if (auto release = parse_changelog_release(element)) releases.push_back(std::move(*release));
  }
  return releases;
}

Task<Result<std::vector<ChangelogRelease>>> get_changelog(ChangelogService& service) {
  {
    auto reading = co_await service.cache_lock.read();
    if (service.cache) {
      const auto age = service.clock() - service.cache->fetched_at;
      // A negative age also counts as fresh and is logged as 0 seconds.
      if (age < kCacheTtl) {
        const auto age_secs = std::chrono::duration_cast<std::chrono::seconds>(age).count();
        log::debug(
            kTarget, "changelog: cache hit",
            {log::field("age_secs", static_cast<std::uint64_t>(age_secs < 0 ? 0 : age_secs))});
        // Copied while the read guard is held, because a writer may replace the cache once it is
        // gone.
        std::vector<ChangelogRelease> copy = service.cache->releases;
        co_return copy;
      }
    }
  }

  // No lock is held while the request is in flight.
  auto result =
      co_await api::api_rpc_call_authenticated(*service.api, std::string(kMethod), Json::array());
  // A failed request returns its error and leaves the cache as it was; an expired copy is not
  // served instead.
  if (!result) co_return std::move(result).error();
  log::debug(kTarget, fmt::format("{} raw response", kMethod),
             {log::field("result", dump_sorted(*result))});
  std::vector<ChangelogRelease> releases = parse_changelog(*result);
  // Taken before waiting for the write lock, so that wait counts towards the entry's age.
  const auto fetched_at = service.clock();
  {
    auto writing = co_await service.cache_lock.write();
    // Stores a copy, since releases is still returned below. Tasks that missed the cache together
    // each get here, and the last one's result stays.
    service.cache = CachedChangelog{fetched_at, releases};
  }
  log::info(kTarget, "changelog: cached fresh response (ttl 30m)",
            {log::field("count", static_cast<std::uint64_t>(releases.size()))});
  co_return releases;
}

}  // namespace velkarune::changelog
