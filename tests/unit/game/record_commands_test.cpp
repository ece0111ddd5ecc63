/*
 * Checks the commands that read, change and remove install records, each against a real store file
 * in a temporary folder. A command goes through a Library, which joins the store with a change
 * callback and replaceable hooks for removing folders and asking whether a game runs. The tests
 * look at three things after a call: the stored record, the files on disk and how often the
 * callback ran. The rule behind most cases is that disk work comes first, so a failure there
 * leaves the record as it was and announces nothing.
 */
#include "game/record_commands.h"

#include <gtest/gtest.h>

#include "game/records_internal.h"
#include "support/temp_dir.h"

namespace velkarune::game {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

class RecordCommands : public ::testing::Test {
 protected:
  // The order of the members matters here: dir_ is built first because stores_ takes its path, and
  // stores_ and events_ come before the library_ that uses them. The callback just counts, so
  // events_ is the number of announced changes.
  RecordCommands() : stores_(dir_ / "data"), library_{stores_, [this] { ++events_; }} {}

  // Writes past the registry. The tests that use it open a new StoreRegistry afterwards, so that
  // the text is read by one that has not touched the store before.
  void store_raw(const std::string& text) { write_text(dir_ / "data" / "installs.json", text); }
  Json stored() { return Json::parse(read_text(dir_ / "data" / "installs.json")); }
  bool store_file_exists() { return fs::exists(dir_ / "data" / "installs.json"); }

  // Goes straight to the store and not through a command, so it leaves events_ alone and can be
  // used between two counts. The last_played of 99 is there to show whether a later change keeps
  // the old fields.
  GameInstall put_game(std::uint32_t id, const fs::path& folder,
                       std::optional<GamePtrInstall> ptr = std::nullopt) {
    GameInstall install;
    install.install_path = folder.string();
    install.executable = "Wow.exe";
    install.language = "enUS";
    install.last_played = 99;
    install.ptr = std::move(ptr);
    EXPECT_TRUE(put_install_record(stores_, id, install).ok());
    return install;
  }

  TempDir dir_;
  StoreRegistry stores_;
  int events_ = 0;
  Library library_;
};

TEST_F(RecordCommands, GetAndListSkipWhatDoesNotRead) {
  EXPECT_FALSE(get_install(library_, 1));
  EXPECT_TRUE(list_installs(library_)->empty());
  store_raw(
      R"({"1": {"install_path": "/a", "language": "enUS"}, "x": {"install_path": "/b", "language": "enUS"},
               "2": {"install_path": "/c", "language": "enUS"}, "3": {"install_path": "/d"}})");
  StoreRegistry fresh(dir_ / "data");
  Library library{fresh, [] {}};
  // Record 3 has no language and so counts as absent. Key "x" is no game id, which leaves 1 and 2
  // in the list below.
  EXPECT_FALSE(get_install(library, 3));
  auto entries = list_installs(library);
  ASSERT_TRUE(entries.ok());
  std::vector<std::uint32_t> ids;
  for (const auto& e : *entries) ids.push_back(e.game_id);
  // Sorted first, so the test does not depend on the order of the listing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(RecordCommands, SaveInstallCreatesOrKeepsTheOtherFields) {
  auto created = save_install(library_, 4, "/g", "Wow.exe", "enUS");
  ASSERT_TRUE(created.ok());
  // A new record starts with last_played 0, data_version 1, autologin not disabled, no extra
  // arguments and no PTR.
  EXPECT_EQ(*created, (GameInstall{"/g", "Wow.exe", "enUS", 0, 1, false, "", std::nullopt}));
  EXPECT_EQ(events_, 1);

  put_game(5, "/old", GamePtrInstall{"WowT.exe", "_ptr_", "3.4.0"});
  auto updated = save_install(library_, 5, "/new", "WoW.exe", "frFR");
  ASSERT_TRUE(updated.ok());
  // Path, executable and language come from the call; 99 and the PTR part come from the record put
  // before.
  EXPECT_EQ(updated->last_played, 99u);
  ASSERT_TRUE(updated->ptr);
  EXPECT_EQ(updated->ptr->executable, "WowT.exe");
  EXPECT_EQ(get_install(library_, 5), *updated);
  EXPECT_EQ(events_, 2);
}

TEST_F(RecordCommands, SettersWithoutRecordWithoutPtrAndWithAFailedSave) {
  // A missing record is no error: the call succeeds and is announced, but it must not create a
  // record, nor even the store file.
  EXPECT_TRUE(set_game_field(library_, 1, [](GameInstall& r) { r.extra_args = "-x"; }).ok());
  EXPECT_EQ(events_, 1);
  EXPECT_FALSE(store_file_exists());

  store_raw(R"({"2": {"install_path": "/g", "language": "enUS", "foo": true}})");
  StoreRegistry fresh(dir_ / "data");
  Library library{fresh, [this] { ++events_; }};
  // The record has no PTR part to edit. It is still written back, which drops the unknown "foo",
  // and the empty extra_args shows that the edit did not land on the live game's fields instead.
  ASSERT_TRUE(set_game_ptr_field(library, 2, [](GamePtrInstall& p) { p.extra_args = "-x"; }).ok());
  EXPECT_EQ(events_, 2);
  auto two = stored()["2"];
  EXPECT_FALSE(two.contains("foo"));
  EXPECT_EQ(two["ptr"], nullptr);
  EXPECT_EQ(two["extra_args"], "");

  ASSERT_TRUE(set_game_field(library, 2, [](GameInstall& r) { r.data_version = 7; }).ok());
  EXPECT_EQ(stored()["2"]["data_version"], 7);

  // The folder of the store turns into a file: the save fails, nothing is announced.
  fs::remove_all(dir_ / "data");
  write_text(dir_ / "data", "not a folder");
  auto failed = set_game_field(library, 2, [](GameInstall& r) { r.extra_args = "-y"; });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Storage);
  EXPECT_TRUE(failed.error().text().starts_with("save installs store: ")) << failed.error().text();
  // Still 3, one for each of the three successful calls; the failed one adds nothing.
  EXPECT_EQ(events_, 3);
}

TEST_F(RecordCommands, LanguageSetters) {
  // No record: no file, no event.
  EXPECT_TRUE(set_game_language(library_, 1, "frFR").ok());
  // This differs from set_game_field, which announces even without a record.
  EXPECT_EQ(events_, 0);

  const auto game = dir_ / "game";
  fs::create_directories(game);
  put_game(1, game, GamePtrInstall{"WowT.exe", "_PTR_", "3.4.0"});
  ASSERT_TRUE(set_game_language(library_, 1, "frFR").ok());
  // Neither the WTF folder nor the file existed before, so both are created along with the four
  // locale lines.
  EXPECT_EQ(read_text(game / "WTF" / "Config.wtf"),
            "SET locale \"frFR\"\nSET installLocale \"frFR\"\nSET textLocale \"frFR\"\nSET "
            "audioLocale \"frFR\"\n");
  EXPECT_EQ(get_install(library_, 1)->language, "frFR");
  EXPECT_EQ(events_, 1);

  // The PTR folder exists as "_ptr_" with a "wtf/config.wtf" of its own: found whatever the case.
  write_text(game / "_ptr_" / "wtf" / "config.wtf", "SET gxApi \"d3d9\"\r\n");
  // The record says "_PTR_" and the disk has "_ptr_". The existing line is kept, its CRLF becomes
  // LF, and the four locale lines are added after it.
  ASSERT_TRUE(set_game_ptr_language(library_, 1, "deDE").ok());
  EXPECT_EQ(read_text(game / "_ptr_" / "wtf" / "config.wtf"),
            "SET gxApi \"d3d9\"\nSET locale \"deDE\"\nSET installLocale \"deDE\"\nSET textLocale "
            "\"deDE\"\n"
            "SET audioLocale \"deDE\"\n");
  // A second folder under the record's spelling would hold settings that the existing one never
  // sees.
  EXPECT_FALSE(fs::exists(game / "_PTR_"));
  EXPECT_EQ(get_install(library_, 1)->ptr->language, "deDE");
  EXPECT_EQ(get_install(library_, 1)->language, "frFR");
  EXPECT_EQ(events_, 2);

  // A Config.wtf that exists but cannot be read fails the change and is not replaced.
  fs::remove(game / "WTF" / "Config.wtf");
  // A folder in the place of the file makes the read fail, and "inner" would be gone if the setter
  // replaced it.
  fs::create_directories(game / "WTF" / "Config.wtf" / "inner");
  auto failed = set_game_language(library_, 1, "esES");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Internal);
  EXPECT_TRUE(
      failed.error().text().starts_with("read " + (game / "WTF" / "Config.wtf").string() + ": "))
      << failed.error().text();
  EXPECT_TRUE(fs::is_directory(game / "WTF" / "Config.wtf" / "inner"));
  // The language is still the one set before, so the record changes only after the config file has
  // been written.
  EXPECT_EQ(get_install(library_, 1)->language, "frFR");
  EXPECT_EQ(events_, 2);

  // A record without PTR: the PTR language setter does nothing at all.
  put_game(2, game);
  EXPECT_TRUE(set_game_ptr_language(library_, 2, "frFR").ok());
  EXPECT_EQ(events_, 2);
}

TEST_F(RecordCommands, UninstallGame) {
  // No record: the event all the same.
  EXPECT_TRUE(uninstall_game(library_, 1, true).ok());
  EXPECT_EQ(events_, 1);

  // A folder that is gone: the record goes.
  put_game(2, dir_ / "gone");
  // With nothing left to delete, a missing folder counts as removed; otherwise such a record could
  // never be uninstalled with its files.
  ASSERT_TRUE(uninstall_game(library_, 2, true).ok());
  EXPECT_FALSE(stored().contains("2"));
  EXPECT_EQ(events_, 2);

  // Files kept on request, deleted otherwise.
  const auto game = dir_ / "game";
  write_text(game / "Wow.exe", "x");
  put_game(3, game, GamePtrInstall{"WowT.exe", "_ptr_", "3.4.0"});
  ASSERT_TRUE(uninstall_game(library_, 3, false).ok());
  EXPECT_TRUE(fs::exists(game / "Wow.exe"));
  // The call before took the record out, so it is put back to try the same folder with deletion.
  put_game(3, game);
  ASSERT_TRUE(uninstall_game(library_, 3, true).ok());
  EXPECT_FALSE(fs::exists(game));
  EXPECT_EQ(events_, 4);

  // A deletion that fails keeps the record and announces nothing.
  write_text(game / "Wow.exe", "x");
  put_game(4, game);
  // Replaces the real removal with one that fails, which gives a fixed error text without
  // depending on the rights of the user who runs the tests.
  library_.remove_folder = [](const fs::path&) -> Result<void, std::string> {
    return Failure{std::string("Permission denied (os error 13)")};
  };
  auto failed = uninstall_game(library_, 4, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            AppError::internal("remove " + game.string() + ": Permission denied (os error 13)"));
  EXPECT_TRUE(get_install(library_, 4));
  EXPECT_EQ(events_, 4);
}

TEST_F(RecordCommands, ARunningGameKeepsItsFilesButMayLoseItsRecord) {
  const auto game = dir_ / "game";
  write_text(game / "Wow.exe", "x");
  write_text(game / "_ptr_" / "WowT.exe", "x");
  put_game(5, game, GamePtrInstall{"WowT.exe", "_ptr_", "3.4.0"});
  library_.is_running = [](std::uint32_t id) { return id == 5; };
  const std::string busy = "the game is running: Device or resource busy (os error 16)";

  // The error names the folder that was to be removed, then the reason. The PTR call below is
  // refused by the same running id, as the live game and its PTR share it.
  auto live = uninstall_game(library_, 5, true);
  ASSERT_FALSE(live.ok());
  EXPECT_EQ(live.error(), AppError::internal("remove " + game.string() + ": " + busy));
  auto ptr = uninstall_game_ptr(library_, 5, true);
  ASSERT_FALSE(ptr.ok());
  EXPECT_EQ(ptr.error(), AppError::internal("remove " + (game / "_ptr_").string() + ": " + busy));
  EXPECT_TRUE(fs::exists(game / "_ptr_" / "WowT.exe"));
  EXPECT_TRUE(get_install(library_, 5)->ptr);
  EXPECT_EQ(events_, 0);

  // Forgetting the record touches no file, so it stays allowed.
  ASSERT_TRUE(uninstall_game(library_, 5, false).ok());
  EXPECT_FALSE(get_install(library_, 5));
  EXPECT_TRUE(fs::exists(game / "Wow.exe"));

  // Id 5 is asked for, but its record has just been removed, so there is no folder to report.
  EXPECT_EQ(running_game_folders(stores_, {5}), std::vector<fs::path>{});
  put_game(6, game, GamePtrInstall{"WowT.exe", "_PTR_", "3.4.0"});
  put_game(7, dir_ / "other");
  // Game 6 gives its install folder and its PTR folder, the latter as it is spelled on disk. Id 8
  // has no record and is skipped, and 7 is left out because it was not asked for.
  EXPECT_EQ(running_game_folders(stores_, {6, 8}), (std::vector<fs::path>{game, game / "_ptr_"}));
}

TEST_F(RecordCommands, UninstallGameNeverRemovesARootOrTheHomeFolder) {
  int removals = 0;
  // The stub counts and deletes nothing, so even a wrong answer in this test cannot touch the real
  // root folder.
  library_.remove_folder = [&](const fs::path&) -> Result<void, std::string> {
    ++removals;
    return {};
  };
  const char* old_home = std::getenv("HOME");
  // Copied into a string, because the pointer from getenv may no longer hold the old value once
  // setenv has changed HOME.
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", (dir_ / "home").c_str(), 1);
  fs::create_directories(dir_ / "home" / "sub");
  // The third path is the home folder again, written through "sub/..", so comparing plain text
  // would not recognise it.
  const std::vector<std::string> paths = {"/", (dir_ / "home").string(),
                                          (dir_ / "home" / "sub" / "..").string()};
  for (const auto& path : paths) {
    put_game(1, path);
    auto refused = uninstall_game(library_, 1, true);
    ASSERT_FALSE(refused.ok()) << path;
    EXPECT_TRUE(refused.error().text().starts_with("remove " + path + ": "))
        << refused.error().text();
    EXPECT_TRUE(get_install(library_, 1));
  }
  if (old_home)
    ::setenv("HOME", saved_home.c_str(), 1);
  else
    ::unsetenv("HOME");
  EXPECT_EQ(removals, 0);
  EXPECT_EQ(events_, 0);
}

TEST_F(RecordCommands, UninstallPtrStaysInsideThePtrFolder) {
  const auto game = dir_ / "game";
  write_text(game / "Wow.exe", "live");
  write_text(game / "_ptr_" / "WowT.exe", "ptr");
  // These name the install folder itself, a place above it or an absolute path. "a/../.." goes one
  // down and two up, which ends in the parent of the game folder. Even the absolute path of the
  // real PTR folder is refused, since a subfolder has to be relative.
  const std::vector<std::string> subfolders = {
      "", "/", "..", ".", "../game", "a/../..", "..\\..", (game / "_ptr_").string()};
  for (const auto& subfolder : subfolders) {
    auto before = put_game(1, game, GamePtrInstall{"WowT.exe", subfolder, "3.4.0"});
    auto refused = uninstall_game_ptr(library_, 1, true);
    ASSERT_FALSE(refused.ok()) << subfolder;
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Internal);
    EXPECT_TRUE(refused.error().text().starts_with("remove ")) << refused.error().text();
    EXPECT_EQ(get_install(library_, 1), before);
  }
  EXPECT_EQ(events_, 0);
  EXPECT_EQ(read_text(game / "Wow.exe"), "live");

  // A link on the way out of the install folder is not followed either.
  write_text(dir_ / "outside" / "ptr" / "keep.txt", "keep");
  fs::create_directory_symlink(dir_ / "outside", game / "up");
  // By its text "up/ptr" lies inside the game folder, but "up" leads to "outside", so a removal
  // would delete keep.txt there.
  auto through_link = put_game(1, game, GamePtrInstall{"WowT.exe", "up/ptr", "3.4.0"});
  ASSERT_FALSE(uninstall_game_ptr(library_, 1, true).ok());
  EXPECT_EQ(read_text(dir_ / "outside" / "ptr" / "keep.txt"), "keep");
  EXPECT_EQ(get_install(library_, 1), through_link);

  // A PTR folder that is a link to the live folder loses only the link.
  fs::create_directory_symlink(game, game / "_link_");
  put_game(1, game, GamePtrInstall{"WowT.exe", "_link_", "3.4.0"});
  ASSERT_TRUE(uninstall_game_ptr(library_, 1, true).ok());
  EXPECT_EQ(read_text(game / "Wow.exe"), "live");
  // symlink_status looks at the link itself; a plain exists would follow it and report on the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "_link_")));

  // The real PTR folder: only it goes; the record keeps its other fields, "ptr" becomes null.
  auto before = put_game(1, game, GamePtrInstall{"WowT.exe", "_PTR_", "3.4.0"});
  ASSERT_TRUE(uninstall_game_ptr(library_, 1, true).ok());
  EXPECT_FALSE(fs::exists(game / "_ptr_"));
  EXPECT_EQ(read_text(game / "Wow.exe"), "live");
  // The copy from put_game without its PTR part is what the record must now equal, so a change in
  // another field would show.
  before.ptr.reset();
  EXPECT_EQ(get_install(library_, 1), before);
  EXPECT_EQ(stored()["1"]["ptr"], nullptr);
  // One event for the link and one for the real folder; the refused calls added none.
  EXPECT_EQ(events_, 2);

  // No PTR: nothing, not even the event.
  EXPECT_TRUE(uninstall_game_ptr(library_, 1, true).ok());
  EXPECT_EQ(events_, 2);
}

}  // namespace
}  // namespace velkarune::game
