/*
 * Checks path lookups that ignore letter case and the guards around deleting a folder tree, on
 * real files in temporary folders. The caching resolver is held to the answers of the uncached
 * function, then to the changes its caller reports. The removal tests place links inside and in
 * place of the folder, so that following one would destroy or misjudge something outside.
 */
#include <gtest/gtest.h>

#include "platform/case_insensitive_path.h"
#include "platform/folder_removal.h"
#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

TEST(CaseInsensitivePath, FindsTheExistingSpelling) {
  TempDir dir;
  write_text(dir / "Wow.exe", "x");
  write_text(dir / "wtf" / "config.WTF", "x");
  EXPECT_EQ(find_entry_ignoring_case(dir.path(), "WoW.exe"), dir / "Wow.exe");
  EXPECT_EQ(find_entry_ignoring_case(dir.path(), "Wow.exe"), dir / "Wow.exe");
  // A name that is only the beginning of an entry is no match.
  EXPECT_EQ(find_entry_ignoring_case(dir.path(), "Wow.ex"), std::nullopt);
  EXPECT_EQ(find_entry_ignoring_case(dir / "absent", "x"), std::nullopt);
  EXPECT_EQ(resolve_ignoring_case(dir.path(), "WTF/Config.wtf"), dir / "wtf" / "config.WTF");
  // A backslash separates parts just as a slash does.
  EXPECT_EQ(resolve_ignoring_case(dir.path(), "WTF\\Config.wtf"), dir / "wtf" / "config.WTF");
  // Missing parts keep the spelling asked for, so they can be created.
  EXPECT_EQ(resolve_ignoring_case(dir.path(), "WTF/Account/Config.wtf"),
            dir / "wtf" / "Account" / "Config.wtf");
  // Each accented letter is two bytes in UTF-8, and the cases differ in the second, so folding
  // ASCII letters alone would fail here.
  EXPECT_TRUE(names_equal_ignoring_case("\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"));  // Été / éTÉ
  EXPECT_FALSE(names_equal_ignoring_case("a", "b"));
}

// The listing-once resolver answers as resolve_ignoring_case does, and sees what its caller
// reports creating or removing after a folder was listed.
TEST(CaseInsensitivePath, ResolverListsOnceAndFollowsReportedChanges) {
  TempDir dir;
  write_text(dir / "Data" / "Old.txt", "x");
  // Two names that differ only in case make the choice ambiguous; the resolver has to settle it as
  // the uncached function does.
  write_text(dir / "Data" / "b.TXT", "x");
  write_text(dir / "Data" / "B.txt", "x");
  CaseInsensitiveResolver names;
  for (const char* relative : {"data/old.TXT", "DATA\\b.txt", "Data/B.txt", "data/new/x.txt",
                               "./data/../DATA/old.txt", "x"}) {
    EXPECT_EQ(names.resolve(dir.path(), relative), resolve_ignoring_case(dir.path(), relative))
        << relative;
  }
  fs::create_directories(dir / "Data" / "Maps");
  write_text(dir / "Data" / "Maps" / "a.txt", "x");
  // Data was listed before Maps existed, so the resolver still treats Maps as missing and keeps
  // the spelling asked for.
  EXPECT_EQ(names.resolve(dir.path(), "data/maps/A.TXT"),
            dir / "Data" / "maps" / "A.TXT");  // not reported yet
  // One report covers the new folder and the file in it, both below the first argument.
  names.note_created(dir / "Data", dir / "Data" / "Maps" / "a.txt");
  EXPECT_EQ(names.resolve(dir.path(), "data/maps/A.TXT"), dir / "Data" / "Maps" / "a.txt");
  fs::remove(dir / "Data" / "B.txt");
  names.note_removed(dir / "Data" / "B.txt");
  // With B.txt gone the other spelling is the only match; a stale listing could still offer the
  // removed name.
  EXPECT_EQ(names.resolve(dir.path(), "data/b.txt"), dir / "Data" / "b.TXT");
}

TEST(FolderRemoval, RemovesTheTreeButNeverFollowsALinkOut) {
  TempDir dir;
  write_text(dir / "outside" / "keep.txt", "keep");
  write_text(dir / "game" / "Data" / "a.mpq", "x");
  write_text(dir / "game" / "WTF" / "Config.wtf", "x");
  fs::create_directory_symlink(dir / "outside", dir / "game" / "Data" / "linked");
  fs::create_symlink(dir / "outside" / "keep.txt", dir / "game" / "file-link");
  ASSERT_TRUE(remove_folder_tree(dir / "game").ok());
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "game")));
  EXPECT_EQ(testing::read_text(dir / "outside" / "keep.txt"), "keep");

  // A folder that is itself a link loses only the link.
  fs::create_directory_symlink(dir / "outside", dir / "alias");
  ASSERT_TRUE(remove_folder_tree(dir / "alias").ok());
  EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));

  auto missing = remove_folder_tree(dir / "absent");
  ASSERT_FALSE(missing.ok());
  // Error 2 is ENOENT: a folder that is already gone is reported, not taken as success.
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
}

// Links on the way to the last part are resolved, but the last part itself is not. So "up/x" lands
// outside, while "self" counts as an entry of the folder although it points back at it. A path
// that does not exist yet can still be inside, and "gamer" shows that a shared text prefix is not
// enough.
TEST(FolderRemoval, StrictlyInside) {
  TempDir dir;
  fs::create_directories(dir / "game" / "_ptr_");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "game" / "up");
  fs::create_directory_symlink(dir / "game", dir / "game" / "self");
  EXPECT_TRUE(is_strictly_inside(dir / "game" / "_ptr_", dir / "game"));
  EXPECT_TRUE(is_strictly_inside(dir / "game" / "not-yet", dir / "game"));
  EXPECT_TRUE(
      is_strictly_inside(dir / "game" / "self", dir / "game"));  // the link itself is inside
  EXPECT_FALSE(is_strictly_inside(dir / "game" / "up" / "x", dir / "game"));
  EXPECT_FALSE(is_strictly_inside(dir / "game", dir / "game"));
  EXPECT_FALSE(is_strictly_inside(dir / "game" / ".", dir / "game"));
  EXPECT_FALSE(is_strictly_inside(dir / "game" / "..", dir / "game"));
  EXPECT_FALSE(is_strictly_inside(dir / "gamer", dir / "game"));
}

TEST(FolderRemoval, RootAndHomeAreProtected) {
  TempDir dir;
  EXPECT_TRUE(is_root_or_home_folder("/"));
  // The parent of the root is the root itself, so this spelling must be caught as well.
  EXPECT_TRUE(is_root_or_home_folder("/.."));
  EXPECT_TRUE(is_root_or_home_folder("//"));
  const char* home = std::getenv("HOME");
  // HOME may be unset or empty where the tests run; there is then nothing to compare.
  if (home && *home) {
    EXPECT_TRUE(is_root_or_home_folder(home));
    EXPECT_TRUE(is_root_or_home_folder(std::string(home) + "/"));
  }
  EXPECT_FALSE(is_root_or_home_folder(dir.path()));
  EXPECT_FALSE(is_root_or_home_folder(dir / "game"));
}

}  // namespace
}  // namespace velkarune::platform
