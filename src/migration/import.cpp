/*
 * Reads the previous launcher's config.json, answers what it holds, and turns the plans chosen
 * from it into install records. legacy_status parses the file strictly, then converts each game
 * entry and drops those whose key is no game id. apply_migration works from the plans it is handed
 * and does not read the file again. The two sides share the outcome in kMigrationStore, which
 * legacy_status, apply_migration and skip_migration all write through write_migration_outcome.
 * Parsing reports its errors as plain text, the store writes as AppError.
 */
#include "migration/import.h"
#include "migration/import_internal.h"

#include <limits>

#include <fmt/format.h>
#include <glib.h>

#include "core/input_rules.h"
#include "core/logging.h"
#include "game/records.h"
#include "platform/regular_file.h"

namespace velkarune::migration {

namespace {

namespace fs = std::filesystem;

// Gives the found-value half of invalid_type's message. Scalars carry their value and containers
// just their kind: -3 is named as an integer with its digits, a list only as a sequence. dump()
// keeps a string quoted and escaped inside the error text.
std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string:
      return fmt::format("string {}", value.dump());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", type_name(value), expected);
}

// An optional member that may be null: none when absent or null.
Result<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
  const Json* v = find_member(object, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return Failure{invalid_type(*v, "a string")};
  return std::optional(v->get<std::string>());
}

Result<LegacyGame, std::string> parse_game(const Json& value) {
  if (!value.is_object()) return Failure{invalid_type(value, "struct LegacyGame")};
  LegacyGame game;
  const Json* path = find_member(value, "installPath");
  if (!path) return Failure{std::string("missing field `installPath`")};
  if (!path->is_string()) return Failure{invalid_type(*path, "a string")};
  game.install_path = path->get<std::string>();
  if (const Json* v = find_member(value, "version"); v && !v->is_null()) {
    // -1, 1.0 and "1" are not held as unsigned numbers, so the first test refuses them. The range
    // test then refuses 4294967296, which the cast below would turn into 0.
    const bool is_u32 = (v->is_number_unsigned() &&
                         v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max());
    if (!is_u32) return Failure{invalid_type(*v, "u32")};
    game.version = static_cast<std::uint32_t>(v->get<std::uint64_t>());
  }
  auto language = optional_text(value, "language");
  if (!language.ok()) return Failure{language.error()};
  game.language = *language;
  // Unlike version and language, a null is refused here; only a missing key leaves the default of
  // false.
  if (const Json* v = find_member(value, "downloading")) {
    if (!v->is_boolean()) return Failure{invalid_type(*v, "a boolean")};
    game.downloading = v->get<bool>();
  }
  return game;
}

}  // namespace

Result<LegacySettings, std::string> parse_legacy_config(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok()) return Failure{parsed.error()};
  if (!parsed->is_object()) return Failure{invalid_type(*parsed, "struct LegacyConfig")};
  const Json* settings = find_member(*parsed, "settings");
  if (!settings) return Failure{std::string("missing field `settings`")};
  if (!settings->is_object()) return Failure{invalid_type(*settings, "struct LegacySettings")};

  LegacySettings out;
  // The path is read for its type alone and then dropped. A number here still refuses the whole
  // file, while null or a missing key passes.
  if (auto path = optional_text(*settings, "defaultInstallPath"); !path.ok())
    return Failure{path.error()};
  auto language = optional_text(*settings, "language");
  if (!language.ok()) return Failure{language.error()};
  out.language = *language;
  // Without gameSettings the result has no games but is still a success, which legacy_status takes
  // as a launcher detected.
  if (const Json* games = find_member(*settings, "gameSettings")) {
    if (!games->is_object()) return Failure{invalid_type(*games, "a map")};
    for (const auto& [key, value] : games->items()) {
      // One bad game refuses the file, so a caller never gets a partial list. The key stays text
      // here; convert_legacy_game decides later whether it is a game id.
      auto game = parse_game(value);
      if (!game.ok()) return Failure{game.error()};
      out.games.emplace_back(key, std::move(*game));
    }
  }
  return out;
}

// These texts are the stored form as well as the answer's, and parse_outcome reads them back.
// Changing one makes outcomes already stored under the old text read as none.
std::string_view outcome_text(MigrationOutcome outcome) {
  switch (outcome) {
    case MigrationOutcome::Imported:
      return "imported";
    case MigrationOutcome::Skipped:
      return "skipped";
    case MigrationOutcome::NoneDetected:
      return "none-detected";
  }
  return "";
}

namespace {

std::optional<MigrationOutcome> parse_outcome(std::string_view text) {
  // Compares with outcome_text so that the texts are written down once. A new enumerator must join
  // this list too, or its stored text reads back as none.
  for (auto outcome :
       {MigrationOutcome::Imported, MigrationOutcome::Skipped, MigrationOutcome::NoneDetected}) {
    if (outcome_text(outcome) == text) return outcome;
  }
  return std::nullopt;
}

// The stored outcome; none when the store cannot be opened or holds no known text.
std::optional<MigrationOutcome> read_migration_outcome(StoreRegistry& stores) {
  // A store that fails to open gives the same answer as one without a decision, so legacy_status
  // cannot tell the two apart.
  auto store = stores.open(kMigrationStore);
  if (!store.ok()) return std::nullopt;
  auto value = (*store)->get("outcome");
  if (!value || !value->is_string()) return std::nullopt;
  return parse_outcome(value->get<std::string>());
}

// Storage "open migration-state store: {}" / "save migration-state store: {}".
Result<void> write_migration_outcome(StoreRegistry& stores, MigrationOutcome outcome) {
  auto store = stores.open(kMigrationStore);
  if (!store.ok())
    return AppError::storage(fmt::format("open migration-state store: {}", store.error()));
  // Setting and saving share one hold of the lock, so no other holder of it can change the store
  // between the two steps.
  return (*store)->with_lock([&](StoreFile::Locked& view) -> Result<void> {
    view.set("outcome", std::string(outcome_text(outcome)));
    if (auto saved = view.save(); !saved.ok()) {
      return AppError::storage(fmt::format("save migration-state store: {}", saved.error()));
    }
    return {};
  });
}

// None for a key that is not a game id ("+" then digits, at most 4294967295).
std::optional<LegacyGameEntry> convert_legacy_game(std::string_view key, const LegacyGame& game) {
  auto game_id = game::parse_game_id_key(key);
  // A bad key drops this entry alone, whereas a bad value has already refused the whole file in
  // parse_legacy_config.
  if (!game_id) return std::nullopt;
  LegacyGameEntry entry;
  entry.game_id = *game_id;
  entry.install_path = game.install_path;
  std::error_code ec;
  // With an error_code the check does not throw: a path that cannot be examined counts as missing,
  // like an absent one or a plain file. The entry is still returned, only marked.
  if (!fs::is_directory(game.install_path, ec)) {
    log::debug(kTarget, "legacy game install dir is missing on disk",
               {log::field("game_id", *game_id), log::field("path", game.install_path)});
    entry.path_missing = true;
  }
  // The default covers a missing language only. An empty or unknown one passes through unchanged,
  // and record_language tests the code at import.
  entry.language = game.language.value_or(std::string(kDefaultGameLanguage));
  entry.was_downloading = game.downloading;
  entry.data_version = game.version.value_or(1);
  return entry;
}

}  // namespace

// Absent optional values are written as null instead of being left out, so the answer has the same
// keys whatever was found.
OrderedJson legacy_status_json(const LegacyStatus& status) {
  auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
  };
  OrderedJson out = OrderedJson::object();
  out["detected"] = status.detected;
  out["legacyPath"] = text_or_null(status.legacy_path);
  out["games"] = OrderedJson::array();
  for (const auto& game : status.games) {
    OrderedJson entry = OrderedJson::object();
    entry["gameId"] = game.game_id;
    entry["installPath"] = game.install_path;
    entry["language"] = game.language;
    entry["wasDownloading"] = game.was_downloading;
    entry["pathMissing"] = game.path_missing;
    entry["dataVersion"] = game.data_version;
    out["games"].push_back(std::move(entry));
  }
  out["launcherLocale"] = text_or_null(status.launcher_locale);
  out["outcome"] = status.outcome ? OrderedJson(std::string(outcome_text(*status.outcome)))
                                  : OrderedJson(nullptr);
  out["installDir"] = text_or_null(status.install_dir);
  out["uninstallerPath"] = text_or_null(status.uninstaller_path);
  return out;
}

LegacyStatus legacy_status(StoreRegistry& stores, const LegacyLocations& locations) {
  LegacyStatus status;
  // Read before anything is written, so the answer carries an earlier decision and the test
  // further down can keep it from being overwritten.
  status.outcome = read_migration_outcome(stores);
  if (auto dir = locations.install_dir()) status.install_dir = dir->string();
  if (auto uninstaller = locations.uninstaller_path())
    status.uninstaller_path = uninstaller->string();

  std::optional<LegacySettings> settings;
  if (locations.data_dir) {
    auto text = platform::read_regular_file(*locations.data_dir / "config.json");
    // A file that cannot be read or is not UTF-8 is passed over without a log line here, while a
    // parse failure is logged. Each case leaves settings empty, so the launcher counts as not
    // detected. Because the length is given, a NUL byte fails the test as well.
    if (text.ok() && g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
      auto parsed = parse_legacy_config(*text);
      if (parsed.ok()) {
        settings = std::move(*parsed);
      } else {
        log::warn(kTarget, fmt::format("legacy config.json parse failed: {}", parsed.error()));
      }
    }
  }

  if (settings) {
    // Detection rests on a config.json that parses, not on the install folder or the number of
    // games: a file with no usable game still gives detected with an empty list.
    status.detected = true;
    status.legacy_path = locations.data_dir->string();
    for (const auto& [key, game] : settings->games) {
      if (auto entry = convert_legacy_game(key, game)) status.games.push_back(std::move(*entry));
    }
    status.launcher_locale = settings->language;
    // Returns before the write below, so a detected launcher stores nothing. An earlier
    // none-detected then stays in outcome although detected is true.
    return status;
  }
  // An imported or skipped decision is kept. A failed write is ignored, since the answer is
  // none-detected either way.
  if (!status.outcome) {
    (void)write_migration_outcome(stores, MigrationOutcome::NoneDetected);
    status.outcome = MigrationOutcome::NoneDetected;
  }
  return status;
}

Result<std::vector<ImportPlan>> import_plans_from_json(const Json& plans) {
  try {
    std::vector<ImportPlan> out;
    // at() throws for a missing key and get() for a wrong type, and one such throw gives up all
    // the plans for an internal error. get() does not check a number's range, so the limit for the
    // ids rests on read_import_plans having run first.
    for (const auto& plan : plans) {
      out.push_back(
          {plan.at("gameId").get<std::uint32_t>(), plan.at("installPath").get<std::string>(),
           plan.at("executable").get<std::string>(), plan.at("language").get<std::string>(),
           plan.value("dataVersion", std::uint32_t{1})});
    }
    return out;
  } catch (const Json::exception& e) {
    return internal_error_from_json(e.what());
  }
}

// A game skipped because it already had a record appears in neither member, so imported plus the
// failed ids can be fewer than the plans sent.
OrderedJson migration_result_json(const MigrationResult& result) {
  OrderedJson out = OrderedJson::object();
  out["imported"] = result.imported;
  out["failedGameIds"] = result.failed_game_ids;
  return out;
}

namespace {

// The language a plan's record gets: the plan's when it is a game language code, else the default
// of a legacy game without one, so that no other text reaches the record and, from it, Config.wtf.
std::string record_language(const ImportPlan& plan) {
  if (is_game_language_code(plan.language)) return plan.language;
  log::warn(kTarget,
            fmt::format("migration: plan of game {}: \"{}\" is no game language code; imported "
                        "with {}",
                        plan.game_id, excerpt(plan.language), kDefaultGameLanguage),
            {log::field("game_id", plan.game_id)});
  return std::string(kDefaultGameLanguage);
}

}  // namespace

MigrationResult apply_migration(StoreRegistry& stores, const std::vector<ImportPlan>& plans) {
  MigrationResult result;
  for (const auto& plan : plans) {
    // Carries the skip out of the callback. It is tested before written, so a skipped game counts
    // neither as imported nor as failed. When two plans name one game, the second meets the record
    // the first one saved and is skipped.
    bool existed = false;
    auto written = game::change_install_record(stores, plan.game_id,
                                               [&](std::optional<game::GameInstall> current) {
                                                 if (current) {
                                                   existed = true;
                                                   return std::optional<game::GameInstall>();
                                                 }
                                                 game::GameInstall install;
                                                 install.install_path = plan.install_path;
                                                 install.executable = plan.executable;
                                                 install.language = record_language(plan);
                                                 install.data_version = plan.data_version;
                                                 return std::optional(std::move(install));
                                               });
    if (existed) {
      log::info(kTarget, "migration: skip \u2014 install already exists in new store",
                {log::field("game_id", plan.game_id)});
    } else if (written.ok()) {
      ++result.imported;
      log::info(kTarget, "migration: imported", {log::field("game_id", plan.game_id)});
    } else {
      log::error(kTarget,
                 fmt::format("migration: write failed: {}", app_error_display(written.error())),
                 {log::field("game_id", plan.game_id)});
      result.failed_game_ids.push_back(plan.game_id);
    }
  }
  // With two plans written and one failed, "imported" is stored; with one plan that failed,
  // nothing is, so the earlier outcome stands. If every game already had a record, or there were
  // no plans, the failed list is empty and "imported" is stored too. A failure to store it does
  // not change the result.
  if (result.failed_game_ids.empty() || result.imported > 0) {
    (void)write_migration_outcome(stores, MigrationOutcome::Imported);
  }
  return result;
}

// Here the write is the whole job, so its failure goes back to the caller, unlike in legacy_status
// and apply_migration.
Result<void> skip_migration(StoreRegistry& stores) {
  return write_migration_outcome(stores, MigrationOutcome::Skipped);
}

}  // namespace velkarune::migration
