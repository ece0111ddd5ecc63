/*
 * Checks import plans and rebuilds each as a new object with known keys only. One element reader
 * serves both entry points, alone in read_import_plan and over an array in read_import_plans.
 * import_plan_fields then picks texts out of the result and relies on that check having passed.
 */
#include "migration/import_plan.h"
#include "migration/import_plan_internal.h"

#include <cstdint>

#include "core/json_readers.h"

namespace velkarune::migration {
namespace {

using json_readers::read_field;
using json_readers::read_text;
using json_readers::read_u32;
using json_readers::Reason;

// Members are read in a fixed order and the first failure returns, so a plan with a bad gameId and
// no language reports only gameId.
Result<Json, Reason> import_plan(const Json& value) {
  if (!value.is_object()) return Failure{json_readers::invalid_type(value, "struct ImportPlan")};
  auto game_id = read_field(value, "gameId", read_u32);
  if (!game_id) return Failure{std::move(game_id).error()};
  auto install_path = read_field(value, "installPath", read_text);
  if (!install_path) return Failure{std::move(install_path).error()};
  auto executable = read_field(value, "executable", read_text);
  if (!executable) return Failure{std::move(executable).error()};
  auto language = read_field(value, "language", read_text);
  if (!language) return Failure{std::move(language).error()};
  std::uint32_t data_version = 1;
  if (value.contains("dataVersion")) {
    // Optional, but not nullable: null is refused like any other wrong type.
    auto read = read_field(value, "dataVersion", read_u32);
    if (!read) return Failure{std::move(read).error()};
    data_version = *read;
  }
  // Built anew so that unknown members cannot pass; import_plans_from_json later reads these same
  // five keys.
  Json plan = Json::object();
  plan["dataVersion"] = data_version;
  plan["executable"] = std::move(executable).value();
  plan["gameId"] = *game_id;
  plan["installPath"] = std::move(install_path).value();
  plan["language"] = std::move(language).value();
  return plan;
}

}  // namespace

Result<Json, std::string> read_import_plan(const Json& value) {
  return json_readers::plain(import_plan(value));
}

Result<Json, std::string> read_import_plans(const Json& value) {
  return json_readers::plain(json_readers::read_array_of(value, "ImportPlan", import_plan));
}

std::vector<ipc::RecordField> import_plan_fields(const Json& checked) {
  std::vector<ipc::RecordField> out;
  for (const Json& plan : checked) {
    // The const operator[] needs the key to exist and get_ref needs a string, which import_plan
    // has ensured. Three plans give six entries.
    out.push_back({ipc::ArgKind::Path, plan["installPath"].get_ref<const std::string&>()});
    out.push_back({ipc::ArgKind::Name, plan["executable"].get_ref<const std::string&>()});
  }
  return out;
}

}  // namespace velkarune::migration
