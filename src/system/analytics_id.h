#pragma once
// The analytics identifier: a stable id of the computer, the same for every user and run. It is
// the SHA-256 of a fixed 23-byte prefix followed by the machine identifier (/etc/machine-id),
// written as 64 lower-case hexadecimal digits; the machine identifier itself never leaves this
// unit. Computed once per process, then served from a set-once cell.

#include <string>
#include <string_view>

#include "core/result.h"

namespace velkarune::system {

// The salt in front of the machine identifier; one value for every launcher version.
inline constexpr std::string_view kAnalyticsPrefix = "velkarune.analytics.v1.";
static_assert(kAnalyticsPrefix.size() == 23);

// The identifier from the process's cell, or computed from /etc/machine-id and cached. Failure:
// Internal "machine-uid: {}"; nothing is cached then.
Result<std::string> get_analytics_id();

}  // namespace velkarune::system
