#pragma once
// The analytics identifier: a stable id of the computer, the same for every user and run. It is
// the SHA-256 of a fixed 23-byte prefix followed by the machine identifier (/etc/machine-id),
// written as 64 lower-case hexadecimal digits; the machine identifier itself never leaves this
// unit. Computed once per process, then served from a set-once cell.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/regular_file.h"

namespace velkarune::system {

// The salt in front of the machine identifier; one value for every launcher version.
inline constexpr std::string_view kAnalyticsPrefix = "velkarune.analytics.v1.";
static_assert(kAnalyticsPrefix.size() == 23);

// The machine identifier's stored bytes, or the system's text of the failed read.
using MachineIdSource = std::function<Result<std::string, platform::FileReadError>()>;

// Filled by the first successful computation; never changed afterwards.
class AnalyticsIdCache {
 public:
  std::optional<std::string> get() const;
  // Keeps the first value stored; answers the value the cell holds afterwards.
  std::string fill(std::string value);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

AnalyticsIdCache& process_analytics_id_cache();

// The identifier from the cell, or computed from the source and cached. Failure: Internal
// "machine-uid: {}"; nothing is cached then.
Result<std::string> get_analytics_id(AnalyticsIdCache& cache, const MachineIdSource& source);
// The same on the process's cell and /etc/machine-id.
Result<std::string> get_analytics_id();

struct InvalidMachineId {
  std::string text;  // the system's text for invalid data
};

// The identifier for a stored machine identifier: trailing NULs dropped, strict UTF-8, white
// space trimmed at both ends.
Result<std::string, InvalidMachineId> analytics_id_of(std::string_view stored_machine_id);

}  // namespace velkarune::system
