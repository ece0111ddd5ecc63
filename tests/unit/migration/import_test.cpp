/*
 * Tests the steps that bring the previous launcher's games over: parsing its config.json, building
 * the status from it, and writing install records from import plans. The fixture feeds the
 * location lookup from a map in place of the process environment and keeps all stores in a
 * temporary folder. The outcome lands in migration.json, so several tests check whether that file
 * exists and what it holds. Log records are captured where a warning or error is part of the
 * behaviour.
 */
#include "migration/import_internal.h"

#include <map>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "game/records_internal.h"
#include "migration/legacy_locations_internal.h"
#include "support/temp_dir.h"

namespace velkarune::migration {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// The reader is strict. A "settings" object is required, other top-level members are ignored, and
// nothing but white space may follow the document. A repeated member makes the text unreadable
// instead of letting one value win. Null is accepted for defaultInstallPath, language and version,
// but not for settings, gameSettings or downloading. A version must be a whole number from 0 to
// 4294967295, so 4294967296, -1 and 1.0 are refused, and a game without installPath spoils the
// whole file.
TEST(LegacyConfig, WhatTheReaderAccepts) {
  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {R"({"settings": {}})", true},
      {"  {\"settings\": {}, \"other\": 1}\n\t ", true},
      {R"({"settings": {"defaultInstallPath": null, "language": null, "gameSettings": {}}})", true},
      {R"({"settings": {"gameSettings": {"7": {"installPath": "/g", "version": null, "language": null}}}})",
       true},
      {R"({"settings": {"gameSettings": {"7": {"installPath": "/g", "version": 4294967295, "downloading": true}}}})",
       true},
      {R"({})", false},
      {R"({"settings": {}} x)", false},
      {R"({"settings": {}}{})", false},
      {R"({"settings": null})", false},
      {R"({"settings": {}, "settings": {}})", false},
      {R"({"settings": {"gameSettings": null}})", false},
      {R"({"settings": {"language": 5}})", false},
      {R"({"settings": {"defaultInstallPath": 5}})", false},
      {R"({"settings": {"gameSettings": {"7": {"installPath": "/g", "downloading": null}}}})",
       false},
      {R"({"settings": {"gameSettings": {"7": {"installPath": "/g", "version": 1.0}}}})", false},
      {R"({"settings": {"gameSettings": {"7": {"installPath": "/g", "version": -1}}}})", false},
      {R"({"settings": {"gameSettings": {"7": {"installPath": "/g", "version": 4294967296}}}})",
       false},
      {R"({"settings": {"gameSettings": {"7": {"version": 1}}}})", false},
      {R"({"settings": {"gameSettings": {"7": {"installPath": "/a", "installPath": "/b"}}}})",
       false},
      {R"([])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_legacy_config(c.text).ok(), c.readable) << c.text;
}

class Legacy : public ::testing::Test {
 protected:
  Legacy() : stores_(dir_ / "data") {}

  LegacyLocations locations() {
    // A name missing from env_ answers nullopt, like an unset variable, while an empty string in
    // the map stands for a variable that is set but empty. The lambda reads env_ through this, so
    // the lookup sees the map as it is at the time of the call.
    return legacy_locations([this](const char* name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    });
  }
  // Calling it again replaces the previous text, which the loop over unreadable texts relies on.
  void legacy_config(const std::string& text) {
    env_["APPDATA"] = (dir_ / "roaming").string();
    write_text(dir_ / "roaming" / "Velkarune Launcher" / "config.json", text);
  }
  // nullopt means that no outcome was ever saved, which is different from a saved one.
  std::optional<Json> migration_file() {
    if (!fs::exists(dir_ / "data" / "migration.json")) return std::nullopt;
    return Json::parse(read_text(dir_ / "data" / "migration.json"));
  }

  // Has to be declared before stores_, whose initializer builds its path from this folder.
  TempDir dir_;
  StoreRegistry stores_;
  std::map<std::string, std::string> env_;
};

TEST_F(Legacy, SettingsWithoutGamesAreDetectedAndNothingIsStored) {
  legacy_config(R"({"settings": {}})");
  auto status = legacy_status(stores_, locations());
  // The path is pasted into the expected JSON unescaped, which works as long as the temporary
  // folder's name needs no escaping.
  EXPECT_EQ(
      legacy_status_json(status).dump(),
      R"({"detected":true,"legacyPath":")" + (dir_ / "roaming" / "Velkarune Launcher").string() +
          R"(","games":[],"launcherLocale":null,"outcome":null,"installDir":null,"uninstallerPath":null})");
  // A detected launcher leaves the outcome open: null in the reply and no file, because the user
  // has not decided yet.
  EXPECT_FALSE(migration_file());
}

TEST_F(Legacy, UnreadableSettingsAreNotDetectedAndStoreNoneDetected) {
  for (const char* text :
       {R"({"other": {}})", R"({"settings": {}} trailing)",
        R"({"settings": {"gameSettings": {"7": {"installPath": "/g", "downloading": null}}}})"}) {
    // A new folder and registry for each text, since the "none-detected" stored for one text could
    // otherwise answer for the next.
    TempDir dir;
    StoreRegistry stores(dir / "data");
    legacy_config(text);
    log::Capture capture;
    auto status = legacy_status(stores, locations());
    EXPECT_FALSE(status.detected) << text;
    EXPECT_EQ(status.outcome, MigrationOutcome::NoneDetected);
    EXPECT_EQ(Json::parse(read_text(dir / "data" / "migration.json")),
              Json::parse(R"({"outcome": "none-detected"})"));
    bool warned = false;
    // Only the start of the message is compared, because the rest depends on the parse error.
    for (const auto& r : capture.records())
      warned |=
          r.level == log::Level::Warn && r.message.starts_with("legacy config.json parse failed: ");
    EXPECT_TRUE(warned) << text;
  }
  // Not even a variable: the same answer, without a warning.
  TempDir dir;
  StoreRegistry stores(dir / "data");
  log::Capture capture;
  // Drops the APPDATA entry left by the loop, so that no location is known at all.
  env_.clear();
  auto status = legacy_status(stores, locations());
  EXPECT_EQ(
      legacy_status_json(status).dump(),
      R"({"detected":false,"legacyPath":null,"games":[],"launcherLocale":null,"outcome":"none-detected","installDir":null,"uninstallerPath":null})");
  for (const auto& r : capture.records()) EXPECT_NE(r.level, log::Level::Warn) << r.message;
}

// A key counts as a game id when the whole of it reads as an unsigned 32-bit number. "+8" gives 8,
// while "9a", the empty key and 4294967296, one above the largest value, are dropped without
// spoiling the other games.
TEST_F(Legacy, GamesKeysLanguageAndVersionDefaults) {
  fs::create_directories(dir_ / "games" / "wotlk");
  legacy_config(R"({"settings": {"language": "fr", "gameSettings": {
      "7": {"installPath": ")" +
                (dir_ / "games" / "wotlk").string() + R"("},
      "+8": {"installPath": "/nowhere", "version": 3, "language": "deDE", "downloading": true},
      "9a": {"installPath": "/x"}, "": {"installPath": "/x"}, "4294967296": {"installPath": "/x"}}}})");
  env_["LOCALAPPDATA"] = (dir_ / "local").string();
  // The uninstaller's path comes back as spelled on disk, with its unusual letter case.
  write_text(dir_ / "local" / "Programs" / "VelkaruneLauncher" / "uninstall velkarunelauncher.EXE",
             "x");
  auto status = legacy_status(stores_, locations());
  ASSERT_TRUE(status.detected);
  EXPECT_EQ(status.launcher_locale, "fr");
  // Game 8 comes before 7 although the file names 7 first: in byte order of the keys, "+8"
  // precedes "7". Game 7 gets the defaults enUS, not downloading and version 1; its folder was
  // created above, so its path is not missing. The launcher's "fr" is not passed on to it.
  EXPECT_EQ(status.games, (std::vector<LegacyGameEntry>{
                              {8, "/nowhere", "deDE", true, true, 3},
                              {7, (dir_ / "games" / "wotlk").string(), "enUS", false, false, 1}}));
  EXPECT_EQ(status.install_dir, (dir_ / "local" / "Programs" / "VelkaruneLauncher").string());
  EXPECT_EQ(status.uninstaller_path,
            (dir_ / "local" / "Programs" / "VelkaruneLauncher" / "uninstall velkarunelauncher.EXE")
                .string());
}

TEST_F(Legacy, RelativeOrEmptyVariablesAreNoLocation) {
  // Three unusable values: a path that is not absolute, an empty one, and one with the byte 0xFF,
  // which cannot occur in UTF-8.
  env_ = {{"APPDATA", "relative"}, {"LOCALAPPDATA", ""}, {"USERPROFILE", "\xff/x"}};
  auto where = locations();
  EXPECT_FALSE(where.data_dir || where.install_dir_location || where.desktop_shortcut ||
               where.start_menu_shortcut);
}

TEST_F(Legacy, SkipThenStatusAnswersSkippedAndStoresNothingMore) {
  ASSERT_TRUE(skip_migration(stores_).ok());
  EXPECT_EQ(*migration_file(), Json::parse(R"({"outcome": "skipped"})"));
  const auto before = read_text(dir_ / "data" / "migration.json");
  EXPECT_EQ(legacy_status(stores_, locations()).outcome, MigrationOutcome::Skipped);
  // Compared as text, so even a rewrite with the same meaning but another layout would fail.
  EXPECT_EQ(read_text(dir_ / "data" / "migration.json"), before);
}

TEST_F(Legacy, ApplyMigration) {
  // Nothing to import still counts as imported.
  auto none = apply_migration(stores_, {});
  EXPECT_EQ(migration_result_json(none).dump(), R"({"imported":0,"failedGameIds":[]})");
  EXPECT_EQ(*migration_file(), Json::parse(R"({"outcome": "imported"})"));

  game::GameInstall existing{"/kept", "Wow.exe", "ruRU", 42, 5, true, "-x", std::nullopt};
  ASSERT_TRUE(game::put_install_record(stores_, 1, existing).ok());
  log::Capture capture;
  auto result = apply_migration(
      stores_, {{1, "/legacy/1", "Wow.exe", "enUS", 2}, {2, "/legacy/2", "WoW.exe", "frFR", 3}});
  // Only game 2 counts. Game 1 already has a record, so its plan is skipped, which is neither an
  // import nor a failure.
  EXPECT_EQ(result.imported, 1u);
  EXPECT_TRUE(result.failed_game_ids.empty());
  // The existing record wins in full; no field is merged from the plan.
  EXPECT_EQ(game::get_install_record(stores_, 1), existing);
  // Path, executable, language and the 3 come from the plan; the fields a plan does not carry
  // start out as 0, false, empty and nullopt.
  EXPECT_EQ(game::get_install_record(stores_, 2),
            (game::GameInstall{"/legacy/2", "WoW.exe", "frFR", 0, 3, false, "", std::nullopt}));
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               "migration: skip \u2014 install already exists in new store"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "migration: imported"));
}

// A plan whose language is no game language code imports alone with the default; the other plans
// keep theirs, a valid legacy one such as esES included.
TEST_F(Legacy, APlanWithAnOddLanguageImportsWithTheDefault) {
  log::Capture capture;
  // The languages are an empty text, a valid code, a valid code in the wrong letter case, and a
  // text with quotes and a line break. Matching is exact, so "enus" is replaced just like the
  // others.
  auto result = apply_migration(stores_, {{1, "/legacy/1", "Wow.exe", "", 1},
                                          {2, "/legacy/2", "Wow.exe", "esES", 1},
                                          {3, "/legacy/3", "Wow.exe", "enus", 1},
                                          {4, "/legacy/4", "Wow.exe", "en\"\nSET x \"y", 1}});
  EXPECT_EQ(result.imported, 4u);
  EXPECT_TRUE(result.failed_game_ids.empty());
  const std::pair<std::uint32_t, const char*> languages[] = {
      {1, "enUS"}, {2, "esES"}, {3, "enUS"}, {4, "enUS"}};
  for (const auto& [game_id, language] : languages) {
    auto record = game::get_install_record(stores_, game_id);
    ASSERT_TRUE(record) << game_id;
    EXPECT_EQ(record->language, language) << game_id;
  }
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "migration: plan of game 3: \"enus\" is no game language code; "
                               "imported with enUS"));
}

TEST_F(Legacy, ApplyMigrationWhoseWritesAllFailStoresNoOutcome) {
  // Opened while the path is still free, so that the failure comes from saving and not from
  // loading the store.
  ASSERT_TRUE(stores_.open("installs.json").ok());
  // The store's file name is taken by a folder: every save's rename fails.
  write_text(dir_ / "data" / "installs.json" / "blocker", "x");
  log::Capture capture;
  auto result =
      apply_migration(stores_, {{3, "/a", "Wow.exe", "enUS", 1}, {4, "/b", "Wow.exe", "enUS", 1}});
  EXPECT_EQ(result.imported, 0u);
  // Failed games are listed in the order of the plans, and the second plan is still tried after
  // the first has failed.
  EXPECT_EQ(result.failed_game_ids, (std::vector<std::uint32_t>{3, 4}));
  // With nothing imported, no outcome may be stored: a stored "imported" would mark the migration
  // as done.
  EXPECT_FALSE(migration_file());
  bool logged = false;
  for (const auto& r : capture.records())
    logged |= r.level == log::Level::Error &&
              r.message.starts_with("migration: write failed: storage: save installs store: ");
  EXPECT_TRUE(logged);
}

TEST_F(Legacy, PlansFromTheDispatchersForm) {
  auto plans = import_plans_from_json(Json::parse(
      R"([{"dataVersion": 1, "executable": "Wow.exe", "gameId": 9, "installPath": "/g", "language": "enUS"}])"));
  ASSERT_TRUE(plans.ok());
  ASSERT_EQ(plans->size(), 1u);
  EXPECT_EQ((*plans)[0].game_id, 9u);
  // An id given as text is not converted, and the caller gets an error, not an empty list of
  // plans.
  EXPECT_FALSE(import_plans_from_json(Json::parse(R"([{"gameId": "9"}])")).ok());
}

}  // namespace
}  // namespace velkarune::migration
