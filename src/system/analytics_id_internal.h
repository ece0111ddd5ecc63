#pragma once
// The steps behind system/analytics_id.h, for system/analytics_id.cpp and its tests only;
// other modules use system/analytics_id.h.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/regular_file.h"
#include "system/analytics_id.h"

namespace velkarune::system {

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

// The identifier from the cell, or computed from the source and cached. Failure: Internal
// "machine-uid: {}"; nothing is cached then.
Result<std::string> get_analytics_id(AnalyticsIdCache& cache, const MachineIdSource& source);

struct InvalidMachineId {
  std::string text;  // the system's text for invalid data
};

// The identifier for a stored machine identifier: trailing NULs dropped, strict UTF-8, white
// space trimmed at both ends.
Result<std::string, InvalidMachineId> analytics_id_of(std::string_view stored_machine_id);

}  // namespace velkarune::system
