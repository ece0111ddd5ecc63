#pragma once
// Realm status and the online count: one call of "GetAllRealmsInfo" or "GetTotalOnlinePlayerCount"
// per request, read leniently. A realm counts as online while the service heard from it at most
// 150 seconds ago by the launcher's wall clock. Nothing is cached.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "api/velkarune.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace velkarune::realms {

struct RealmsService {
  static constexpr std::string_view kStatePath = "velkarune_launcher_lib::realms::service::RealmsService";
  std::shared_ptr<api::ApiClient> api;
};

inline constexpr std::uint64_t kFreshnessSeconds = 150;

struct RealmStatus {
  std::uint32_t id = 0;
  std::uint32_t players_online = 0;
  bool online = false;
};

// {"id","players_online","online"} in this order.
OrderedJson to_json(const RealmStatus& realm);

// Whole seconds since 1970-01-01 UTC; 0 for a clock that reads earlier.
using WallClock = std::function<std::uint64_t()>;
std::uint64_t system_wall_clock_seconds();

// A JSON integer from 0 to 2^64 - 1, or a whole string of an optional "+" and ASCII digits in that
// range; nothing for every other value (floating-point numbers and negative integers included).
std::optional<std::uint64_t> json_as_u64_lenient(const Json* value);

// The status of the next raw realm with a readable "ID"; the elements before it are skipped and
// remaining moves past it. Nothing when the array is used up.
std::optional<RealmStatus> next_realm_status(std::span<const Json>& remaining, std::uint64_t now);

// The statuses of a "GetAllRealmsInfo" result's "Realms" array, in its order.
std::vector<RealmStatus> realm_statuses(const Json& result, std::uint64_t now);

// The low 32 bits of a "GetTotalOnlinePlayerCount" result's "OnlinePlayers", or 0.
std::uint32_t total_online_players(const Json& result);

// The service calls; an error of the call comes back unchanged.
Task<Result<std::vector<RealmStatus>>> fetch_all_realms(api::ApiClient& client, WallClock clock);
Task<Result<std::uint32_t>> fetch_total_online_player_count(api::ApiClient& client);

}  // namespace velkarune::realms
