/*
 * Fetches realm data with one authenticated call per request, logs the raw reply at debug level
 * and turns it into plain values. Reading is tolerant: numbers may arrive as integers or as
 * decimal text, an unreadable count or time becomes 0, and a realm without a readable ID is
 * dropped. The current time is passed into the parsing steps as a number, so their outcome depends
 * on their arguments alone.
 */
#include "realms/service.h"
#include "realms/service_internal.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/logging.h"

namespace velkarune::realms {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::realms::service";
constexpr std::string_view kRealmsMethod = "GetAllRealmsInfo";
constexpr std::string_view kOnlineMethod = "GetTotalOnlinePlayerCount";

// An optional "+", then ASCII digits only, the whole text, at most 2^64 - 1.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  // std::from_chars takes no leading plus, so one is removed here; "+" alone and "++5" are still
  // refused below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond 64 bits, such as 18446744073709551616, is refused here and does not wrap.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing with max - b cannot overflow, whereas testing a + b could. Without the cap, a huge
  // "Lastupdate" would wrap to a small number and turn the realm offline.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

void log_raw_response(std::string_view method, const Json& result) {
  log::debug(kTarget, fmt::format("{} raw response", method),
             {log::field("result", dump_sorted(result))});
}

}  // namespace

OrderedJson to_json(const RealmStatus& realm) {
  OrderedJson out = OrderedJson::object();
  out["id"] = realm.id;
  out["players_online"] = realm.players_online;
  out["online"] = realm.online;
  return out;
}

std::uint64_t system_wall_clock_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Checked before the cast, which would turn a negative count into a huge time.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
}

std::optional<std::uint64_t> json_as_u64_lenient(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return parse_unsigned_decimal(value->get_ref<const std::string&>());
  // Tested before the signed branch, because values above 2^63 - 1 do not fit the int64_t used
  // there.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<RealmStatus> next_realm_status(std::span<const Json>& remaining, std::uint64_t now) {
  while (!remaining.empty()) {
    const Json& raw = remaining.front();
    // Moving on before the ID check lets the continue below make progress; otherwise one bad
    // element would loop forever.
    remaining = remaining.subspan(1);
    auto id = json_as_u64_lenient(find_member(raw, "ID"));
    if (!id) continue;
    const std::uint64_t online = json_as_u64_lenient(find_member(raw, "Online")).value_or(0);
    const std::uint64_t last_update =
        json_as_u64_lenient(find_member(raw, "Lastupdate")).value_or(0);
    const std::uint64_t fresh_until = saturating_add(last_update, kFreshnessSeconds);
    // Both casts keep the low 32 bits, so an ID of 4294967297 becomes 1. With "Lastupdate" 1000 a
    // realm is online up to and including now = 1150 and offline at 1151; a time in the future
    // also counts as online.
    return RealmStatus{.id = static_cast<std::uint32_t>(*id),
                       .players_online = static_cast<std::uint32_t>(online),
                       .online = fresh_until >= now};
  }
  return std::nullopt;
}

std::vector<RealmStatus> realm_statuses(const Json& result, std::uint64_t now) {
  std::vector<RealmStatus> out;
  const Json* realms = find_member(result, "Realms");
  // A reply without a "Realms" array gives an empty list, not an error.
  if (!realms || !realms->is_array()) return out;
  const auto& elements = realms->get_ref<const Json::array_t&>();
  std::span<const Json> remaining(elements);
  while (auto status = next_realm_status(remaining, now)) out.push_back(*status);
  return out;
}

std::uint32_t total_online_players(const Json& result) {
  return static_cast<std::uint32_t>(
      json_as_u64_lenient(find_member(result, "OnlinePlayers")).value_or(0));
}

Task<Result<std::vector<RealmStatus>>> fetch_all_realms(api::ApiClient& client, WallClock clock) {
  auto result =
      co_await api::api_rpc_call_authenticated(client, std::string(kRealmsMethod), Json::array());
  if (!result) co_return std::move(result).error();
  log_raw_response(kRealmsMethod, *result);
  // The clock is read after the reply has arrived, so the time spent on the call counts towards a
  // realm's age.
  co_return realm_statuses(*result, clock());
}

Task<Result<std::uint32_t>> fetch_total_online_player_count(api::ApiClient& client) {
  auto result =
      co_await api::api_rpc_call_authenticated(client, std::string(kOnlineMethod), Json::array());
  if (!result) co_return std::move(result).error();
  log_raw_response(kOnlineMethod, *result);
  co_return total_online_players(*result);
}

}  // namespace velkarune::realms
