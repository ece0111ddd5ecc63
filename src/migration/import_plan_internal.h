#pragma once
// The steps behind migration/import_plan.h, for migration/import_plan.cpp and its tests only;
// other modules use migration/import_plan.h.

#include "migration/import_plan.h"

namespace velkarune::migration {

// An import plan, returned as {"dataVersion", "executable", "gameId", "installPath", "language"}
// with dataVersion 1 when it was absent; other members are dropped. The error is the reason.
Result<Json, std::string> read_import_plan(const Json& value);

}  // namespace velkarune::migration
