#pragma once
// The import plan's JSON format: what the migration page sends for each game it imports. The
// dispatcher reads the plans argument with these rules before apply_migration runs.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "ipc/arg_readers.h"

namespace velkarune::migration {

// A JSON array of import plans, each returned as read_import_plan gives it; the first bad element
// decides.
Result<Json, std::string> read_import_plans(const Json& value);
// The texts of plans that read_import_plans returned that carry a rule: installPath (an absolute
// path) and executable (a name inside it). The language is no rule of the call: a previous
// launcher's odd language is one plan's matter, which apply_migration settles for that plan alone.
std::vector<ipc::RecordField> import_plan_fields(const Json& checked);

}  // namespace velkarune::migration
