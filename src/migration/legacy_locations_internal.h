#pragma once
// The steps behind migration/legacy_locations.h, for migration/legacy_locations.cpp and its tests
// only; other modules use migration/legacy_locations.h.

#include <functional>
#include <optional>
#include <string>

#include "migration/legacy_locations.h"

namespace velkarune::migration {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The locations from the given lookup in place of the process environment.
LegacyLocations legacy_locations(const EnvLookup& env);

}  // namespace velkarune::migration
