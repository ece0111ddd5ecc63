// Opening beneath a folder without following links, by openat2 and by the openat walk alike.
#include "platform/beneath.h"
#include "platform/beneath_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

using Opener = std::function<OpenResult(int, const fs::path&, int, mode_t)>;

// Builds a game folder holding one real file and two links that lead to a second folder outside
// it. The test parameter picks the way of opening, so both have to give the same results and the
// same error numbers.
class Beneath : public ::testing::TestWithParam<const char*> {
 protected:
  Beneath() {
    write_text(outside_ / "secret.txt", "secret");
    fs::create_directories(game_ / "Data" / "enUS");
    write_text(game_ / "Data" / "enUS" / "file.txt", "game");
    fs::create_symlink(outside_.path(), game_ / "Linked");
    fs::create_symlink(outside_ / "secret.txt", game_ / "Data" / "file-link.txt");
    // The descriptor stays open for the whole test because the openers take the root as a plain
    // number.
    root_ = std::move(*open_folder(game_.path()));
  }
  Opener opener() const {
    // Going through string_view compares the text; two const char pointers would compare
    // addresses.
    if (std::string_view(GetParam()) == "walk") return open_beneath_by_walk;
    return [](int root, const fs::path& p, int flags, mode_t mode) {
      return open_beneath(root, p, flags, mode);
    };
  }

  // Members are destroyed in reverse order, so the root descriptor goes before the folder it
  // refers to.
  TempDir outside_;
  TempDir game_;
  FileDescriptor root_;
};

TEST_P(Beneath, OpensWhatIsInsideAndRefusesEveryLinkOrClimb) {
  auto open = opener();
  auto inside = open(root_.get(), "Data/enUS/file.txt", O_RDONLY, 0);
  ASSERT_TRUE(inside.ok()) << inside.error();
  char byte = 0;
  EXPECT_EQ(::read(inside->get(), &byte, 1), 1);
  // The inside file begins with 'g' and the outside one with 's', so one byte tells which was
  // opened.
  EXPECT_EQ(byte, 'g');

  struct Case {
    const char* path;
    int flags;
    int error;
  };
  // Links, climbs and absolute paths share ELOOP, which keeps a refusal distinct from a file that
  // is simply missing.
  const Case cases[] = {
      {"Linked/secret.txt", O_RDONLY, ELOOP},         // a folder link on the way
      {"Linked/new.txt", O_WRONLY | O_CREAT, ELOOP},  // nothing made through it
      {"Data/file-link.txt", O_RDONLY, ELOOP},        // the file itself a link
      {"Data/file-link.txt", O_WRONLY | O_TRUNC, ELOOP},
      {"../secret.txt", O_RDONLY, ELOOP},  // climbs out
      {"/etc/hostname", O_RDONLY, ELOOP},  // absolute
      {"Data/missing.txt", O_RDONLY, ENOENT},
  };
  for (const Case& c : cases) {
    // The mode matters only to the O_CREAT case.
    auto refused = open(root_.get(), c.path, c.flags, 0644);
    ASSERT_FALSE(refused.ok()) << c.path;
    EXPECT_EQ(refused.error(), c.error) << c.path;
  }
  // Had the O_TRUNC case followed the link, this file would now be empty, even if the call had
  // reported an error afterwards.
  EXPECT_EQ(read_text(outside_ / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
}

INSTANTIATE_TEST_SUITE_P(Forms, Beneath, ::testing::Values("openat2", "walk"));

TEST(BeneathFolders, MakesMissingFoldersButNoneThroughALink) {
  TempDir outside, game;
  // Data leads outside, so making Data/enUS through it would leave an enUS folder in the other
  // directory.
  fs::create_symlink(outside.path(), game / "Data");
  auto root = open_folder(game.path());
  ASSERT_TRUE(root.ok());
  auto made = make_folders_beneath(root->get(), "Interface/AddOns");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(fs::is_directory(game / "Interface" / "AddOns"));
  auto refused = make_folders_beneath(root->get(), "Data/enUS");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), ELOOP);
  EXPECT_TRUE(fs::is_empty(outside.path()));

  EXPECT_EQ(relative_inside("/games/wow", "/games/wow/Data/x.MPQ"), fs::path("Data/x.MPQ"));
  EXPECT_EQ(relative_inside("/games/wow/", "/games/wow/Data"), fs::path("Data"));
  // The match must end at a whole path component: "/games/wowx" begins with the same characters
  // but is a sibling. The next case starts with the right folder and then climbs out of it.
  EXPECT_FALSE(relative_inside("/games/wow", "/games/wowx/Data"));
  EXPECT_FALSE(relative_inside("/games/wow", "/games/wow/../etc"));
}

}  // namespace
}  // namespace velkarune::platform
