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
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::realms::service::RealmsService";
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

// The service calls; an error of the call comes back unchanged.
Task<Result<std::vector<RealmStatus>>> fetch_all_realms(api::ApiClient& client, WallClock clock);
Task<Result<std::uint32_t>> fetch_total_online_player_count(api::ApiClient& client);

}  // namespace velkarune::realms
