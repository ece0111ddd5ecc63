/*
 * Checks how find_program resolves a name against PATH, using throwaway programs in a temporary
 * folder. PATH and the current folder belong to the whole process, so the fixture records both
 * before a test changes them and puts them back afterwards.
 */
#include "platform/program_path.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

namespace fs = std::filesystem;

// PATH for one test, the process's own afterwards.
class ProgramPath : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // An unset PATH is kept apart from an empty one, so that TearDown can restore either state
    // exactly.
    saved_ = path ? std::optional<std::string>(path) : std::nullopt;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("PATH", saved_->c_str(), 1);
    else
      ::unsetenv("PATH");
    // This runs before temp_ is destroyed, so the process no longer stands in the temporary folder
    // by then.
    fs::current_path(cwd_);
  }
  fs::path program(const fs::path& folder, const char* name,
                   fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(folder);
    testing::write_text(folder / name, "#!/bin/sh\n");
    fs::permissions(folder / name, perms);
    return folder / name;
  }

  testing::TempDir temp_;
  std::optional<std::string> saved_;
  fs::path cwd_ = fs::current_path();
};

TEST_F(ProgramPath, TheFirstRunnableFileOnThePathWins) {
  program(temp_ / "a", "tool", fs::perms::owner_read | fs::perms::owner_write);  // not runnable
  fs::create_directories(temp_ / "b" / "tool");                                  // a folder
  const fs::path runnable = program(temp_ / "c", "tool");
  program(temp_ / "d", "tool");
  ::setenv("PATH",
           ((temp_ / "a").string() + ":/nonexistent:" + (temp_ / "b").string() + ":" +
            (temp_ / "c").string() + ":" + (temp_ / "d").string())
               .c_str(),
           1);
  // The file in a lacks the execute bit, /nonexistent is not there and b holds a folder of that
  // name, so c is the first match and d is not reached.
  EXPECT_EQ(find_program("tool"), runnable);
  EXPECT_EQ(find_program("absent"), std::nullopt);
  EXPECT_EQ(find_program(""), std::nullopt);
  // A name with a folder part is taken as it stands, found or not.
  EXPECT_EQ(find_program("./tool"), fs::path("./tool"));
  EXPECT_EQ(find_program("/opt/none/tool"), fs::path("/opt/none/tool"));
}

TEST_F(ProgramPath, TheCurrentFolderIsNeverSearched) {
  program(temp_.path(), "here");
  fs::current_path(temp_.path());
  // By POSIX custom an empty PATH entry means the current folder. These values put one alone, on
  // both sides of a colon, at the end and at the start, and none may find the program.
  for (const char* path : {"", ":", "/nonexistent::", ":/nonexistent"}) {
    SCOPED_TRACE(path);
    ::setenv("PATH", path, 1);
    EXPECT_EQ(find_program("here"), std::nullopt);
  }
}

TEST_F(ProgramPath, WithoutAPathTheSystemFoldersAreSearched) {
  ::unsetenv("PATH");
  // Needs a machine that has sh in /usr/bin.
  EXPECT_EQ(find_program("sh"), fs::path("/usr/bin/sh"));
  ::setenv("PATH", "", 1);
  EXPECT_EQ(find_program("sh"), fs::path("/usr/bin/sh"));
}

}  // namespace
}  // namespace velkarune::platform
