// Folder opening and cache clearing on real folders, with the file manager scripted.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/logging.h"
#include "support/temp_dir.h"
#include "system/commands_internal.h"

namespace velkarune::system {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Records each folder it is asked to open, so a test can see whether the opener was reached at
// all. The default answer is success; a test assigns a Failure to script an error.
class ScriptedOpener final : public platform::FolderOpener {
 public:
  Result<void, std::string> answer;
  std::vector<fs::path> opened;
  Result<void, std::string> open_folder(const fs::path& folder) override {
    opened.push_back(folder);
    return answer;
  }
};

TEST(ShowInExplorer, OpensOnlyExistingFolders) {
  TempDir temp;
  testing::write_text(temp / "file.txt", "x");
  fs::create_directories(temp / "Games");
  // A link to a folder counts as an existing folder, and the opener receives the link's own path,
  // not its target.
  fs::create_directory_symlink(temp / "Games", temp / "link");
  ScriptedOpener opener;

  for (const fs::path& path : {temp / "file.txt", temp / "missing"}) {
    auto refused = show_in_explorer(opener, path.string());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              AppError::invalid_input(
                  fmt::format("show_in_explorer: {} is not an existing directory", path.string())));
  }
  // Both refusals happen before the opener is called; otherwise these paths would have been
  // recorded.
  EXPECT_TRUE(opener.opened.empty());

  EXPECT_TRUE(show_in_explorer(opener, (temp / "Games").string()).ok());
  EXPECT_TRUE(show_in_explorer(opener, (temp / "link").string()).ok());
  EXPECT_EQ(opener.opened, (std::vector<fs::path>{temp / "Games", temp / "link"}));

  // The folder exists this time, so the check passes and the opener's own failure becomes an
  // internal error that names the folder.
  opener.answer = Failure{std::string("No such file or directory (os error 2)")};
  EXPECT_EQ(
      show_in_explorer(opener, (temp / "Games").string()).error(),
      AppError::internal(fmt::format("spawn explorer {}: No such file or directory (os error 2)",
                                     (temp / "Games").string())));
}

TEST(ClearGameCache, DeletesTheCacheThenFindsNothingToClear) {
  TempDir temp;
  testing::write_text(temp / "Cache/WDB/enUS/creaturecache.wdb", "data");
  testing::write_text(temp / "Data/common.MPQ", "keep");
  log::Capture capture;

  ASSERT_TRUE(clear_game_cache(temp.path().string()).ok());
  EXPECT_FALSE(fs::exists(temp / "Cache"));
  EXPECT_TRUE(fs::exists(temp / "Data/common.MPQ"));
  // The install folder now has no Cache. That is a success with a different message, so clearing
  // can be repeated.
  ASSERT_TRUE(clear_game_cache(temp.path().string()).ok());

  std::vector<std::string> messages;
  for (const auto& record : capture.records()) {
    // The capture may hold records from other code, and only the command's own target is compared.
    // Each of its records must carry the cache path as its single field.
    if (record.target != "velkarune_launcher_lib::system::commands") continue;
    messages.push_back(record.message);
    ASSERT_EQ(record.fields.size(), 1u);
    EXPECT_EQ(record.fields[0].name, "cache");
    EXPECT_EQ(record.fields[0].value, (temp / "Cache").string());
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Cache cleared", "Cache folder absent, nothing to clear"}));
}

// Needs a case-sensitive file system, where cache, CACHE and Cache are three separate folders. The
// first call finds no exact match and deletes nothing; the second removes Cache and leaves its
// neighbours alone.
TEST(ClearGameCache, RemovesOnlyTheFolderNamedExactlyCache) {
  TempDir temp;
  testing::write_text(temp / "cache/x.wdb", "data");
  testing::write_text(temp / "CACHE/y.wdb", "data");
  ASSERT_TRUE(clear_game_cache(temp.path().string()).ok());
  EXPECT_TRUE(fs::exists(temp / "cache/x.wdb"));
  EXPECT_TRUE(fs::exists(temp / "CACHE/y.wdb"));
  testing::write_text(temp / "Cache/z.wdb", "data");
  ASSERT_TRUE(clear_game_cache(temp.path().string()).ok());
  EXPECT_FALSE(fs::exists(temp / "Cache"));
  EXPECT_TRUE(fs::exists(temp / "cache/x.wdb"));
}

// Following the link while deleting would destroy files outside the game folder, so the link
// itself must go and its target stay.
TEST(ClearGameCache, ALinkedCacheLosesOnlyTheLink) {
  TempDir temp;
  testing::write_text(temp / "elsewhere/precious.txt", "keep");
  fs::create_directories(temp / "Game");
  fs::create_directory_symlink(temp / "elsewhere", temp / "Game/Cache");
  ASSERT_TRUE(clear_game_cache((temp / "Game").string()).ok());
  // symlink_status looks at the entry without following it, so this asks whether the link itself
  // is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "Game/Cache")));
  EXPECT_TRUE(fs::exists(temp / "elsewhere/precious.txt"));
}

// The kind of error depends on which path is wrong: a plain file in place of Cache is an internal
// error, while an install path that is missing or not a folder is invalid input.
TEST(ClearGameCache, Refusals) {
  TempDir temp;
  testing::write_text(temp / "Game/Cache", "a file");
  auto on_file = clear_game_cache((temp / "Game").string());
  ASSERT_FALSE(on_file.ok());
  EXPECT_EQ(on_file.error(),
            AppError::internal(fmt::format("Cache path exists but is not a directory: {}",
                                           (temp / "Game/Cache").string())));
  // The refused file must survive, and it serves below as an install path that exists but is not a
  // folder.
  EXPECT_TRUE(fs::is_regular_file(temp / "Game/Cache"));

  for (const fs::path& path : {temp / "missing", temp / "Game/Cache"}) {
    EXPECT_EQ(clear_game_cache(path.string()).error(),
              AppError::invalid_input(fmt::format(
                  "clear_game_cache: install path {} is not a directory", path.string())));
  }
}

TEST(ClearGameCache, TheFolderOfARunningGameIsRefusedHoweverItIsSpelled) {
  TempDir temp;
  testing::write_text(temp / "Game/Cache/a.wdb", "held by the game");
  // The folders of running games, passed as the optional second argument. The calls in the tests
  // above leave it out.
  const std::vector<fs::path> running = {temp / "Game"};
  EXPECT_EQ(clear_game_cache((temp / "Game").string(), running).error(),
            AppError::internal(
                fmt::format("remove {}: the game is running: Device or resource busy (os error 16)",
                            (temp / "Game/Cache").string())));
  // A trailing slash and a detour through Cache/.. both lead to the running game's folder, so
  // comparing the plain strings would miss them. Only the end of the message is compared, since
  // the path before it depends on the spelling.
  for (const fs::path& spelled : {temp / "Game/", temp / "Game/Cache/.."}) {
    auto refused = clear_game_cache(spelled.string(), running);
    ASSERT_FALSE(refused.ok()) << spelled;
    EXPECT_TRUE(refused.error().text().ends_with(
        "the game is running: Device or resource busy (os error 16)"))
        << spelled;
  }
  // A refusal must come before any deletion, so the file inside is still there.
  EXPECT_TRUE(fs::exists(temp / "Game/Cache/a.wdb"));
  // Only the running game's own folder is protected; another install is cleared while that game
  // runs.
  testing::write_text(temp / "Other/Cache/b.wdb", "x");
  EXPECT_TRUE(clear_game_cache((temp / "Other").string(), running).ok());
  EXPECT_FALSE(fs::exists(temp / "Other/Cache"));
}

}  // namespace
}  // namespace velkarune::system
