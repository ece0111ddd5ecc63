#pragma once
// The import of installs from the previous launcher: reading its settings file, answering what it
// knew, turning the chosen games into installed-game records, and remembering the player's
// decision in "migration.json".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/store.h"
#include "migration/legacy_locations.h"

namespace velkarune::migration {

inline constexpr const char* kMigrationStore = "migration.json";
// The language of a legacy game that names none, and of a plan whose language is no game language
// code.
inline constexpr std::string_view kDefaultGameLanguage = "enUS";

enum class MigrationOutcome { Imported, Skipped, NoneDetected };
std::string_view outcome_text(MigrationOutcome outcome);

struct LegacyGameEntry {
  std::uint32_t game_id = 0;
  std::string install_path;
  std::string language;
  bool was_downloading = false;
  bool path_missing = false;
  std::uint32_t data_version = 1;

  bool operator==(const LegacyGameEntry&) const = default;
};

struct LegacyStatus {
  bool detected = false;
  std::optional<std::string> legacy_path;
  std::vector<LegacyGameEntry> games;
  std::optional<std::string> launcher_locale;
  std::optional<MigrationOutcome> outcome;
  std::optional<std::string> install_dir;
  std::optional<std::string> uninstaller_path;
};
OrderedJson legacy_status_json(const LegacyStatus& status);

// Never fails. Stores "none-detected" when nothing is detected and no outcome is stored yet.
LegacyStatus legacy_status(StoreRegistry& stores, const LegacyLocations& locations);

struct ImportPlan {
  std::uint32_t game_id = 0;
  std::string install_path;
  std::string executable;
  std::string language;
  std::uint32_t data_version = 1;
};
// The plans as the dispatcher hands them over (objects with all five keys).
Result<std::vector<ImportPlan>> import_plans_from_json(const Json& plans);

struct MigrationResult {
  std::uint32_t imported = 0;
  std::vector<std::uint32_t> failed_game_ids;
};
OrderedJson migration_result_json(const MigrationResult& result);

// Writes a new record for each plan whose game has none (an existing record is left untouched, in
// the same step under the store's lock; a plan's language that is no game language code gives
// kDefaultGameLanguage), then stores "imported" unless writes failed and none
// succeeded. Sends no "installs:changed".
MigrationResult apply_migration(StoreRegistry& stores, const std::vector<ImportPlan>& plans);

Result<void> skip_migration(StoreRegistry& stores);

}  // namespace velkarune::migration
