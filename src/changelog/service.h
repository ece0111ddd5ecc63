#pragma once
// The launcher's release history from "GetLauncherChangelog", kept for 30 minutes so that opening
// the settings page again does not ask the service each time. Only a successful call fills or
// replaces the cache; failures are not cached and an entry is never removed.
//
// The cache sits behind an async reader-writer lock. Hits read it together; a miss gives the lock
// up before it calls the service and takes it for writing only to store its list, so calls that
// miss at the same time each ask the service and the last one to store wins.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/velkarune.h"
#include "core/async_rw_lock.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace velkarune::changelog {

inline constexpr std::chrono::seconds kCacheTtl{1800};

struct ChangelogEntry {
  std::string entry_type;
  std::string text;
};

struct ChangelogRelease {
  std::string version;
  std::string date;
  bool is_current = false;
  std::vector<ChangelogEntry> entries;
};

// {"version","date","isCurrent","entries":[{"entryType","text"}...]} in this order.
OrderedJson to_json(const ChangelogRelease& release);

struct CachedChangelog {
  std::chrono::steady_clock::time_point fetched_at;
  std::vector<ChangelogRelease> releases;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct ChangelogService {
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::changelog::service::ChangelogService";

  explicit ChangelogService(std::shared_ptr<api::ApiClient> client, MonotonicClock monotonic = {})
      : api(std::move(client)),
        clock(monotonic ? std::move(monotonic) : [] { return std::chrono::steady_clock::now(); }) {}

  std::shared_ptr<api::ApiClient> api;
  MonotonicClock clock;  // the steady clock; tests move it on
  AsyncRwLock cache_lock;
  std::optional<CachedChangelog> cache;  // guarded by cache_lock
};

// The cached list while it is fresh, else the service's answer (then cached).
Task<Result<std::vector<ChangelogRelease>>> get_changelog(ChangelogService& service);

}  // namespace velkarune::changelog
