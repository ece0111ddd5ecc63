// Replacing the executable: the rename over it, the staged file's clean-up and the refusals.
#include "updater/executable_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velkarune::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Lists the folder itself without descending into subfolders. Hidden names are included, so a
// leftover temporary file raises the count whatever it is called. In these tests 1 means the
// executable alone.
std::vector<fs::directory_entry> entries(const fs::path& folder) {
  return {fs::directory_iterator(folder), fs::directory_iterator()};
}

// Each test gets a fresh folder holding one file, the "old build" that is to be replaced.
class ExecutableReplacementTest : public ::testing::Test {
 protected:
  // The old file gets mode 0700 on purpose, so the 0755 checked after an install cannot have been
  // left over from it.
  void SetUp() override {
    write_text(executable(), "old build");
    ::chmod(executable().c_str(), 0700);
  }
  fs::path executable() const { return folder / "VelkaruneLauncher"; }
  TempDir folder;
};

TEST_F(ExecutableReplacementTest,
       RenamesTheStagedFileOverTheExecutableWhileTheOldImageStaysReadable) {
  ExecutableReplacement replacement(executable());
  // An open descriptor refers to the file, not to its name. A rename over the name leaves the old
  // content readable here, whereas writing into the file in place would change what this
  // descriptor reads.
  int running = ::open(executable().c_str(), O_RDONLY);  // stands for the running process's image
  ASSERT_GE(running, 0);
  auto staged = replacement.stage();
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_TRUE(staged->path().empty());  // no name while it downloads
  ASSERT_TRUE(staged->write("new build").ok());
  // Still one entry although data has been written: the staged file has no directory entry yet.
  EXPECT_EQ(entries(folder.path()).size(), 1u);
  // Installing takes the staged file by move, so it must not be used afterwards.
  ASSERT_TRUE(replacement.install(std::move(*staged)).ok());

  EXPECT_EQ(read_text(executable()), "new build");
  struct stat info {};
  ASSERT_EQ(::stat(executable().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(entries(folder.path()).size(), 1u);  // no temporary left
  // Zeroed and longer than the 9 bytes of "old build", so the text read into it ends with a null
  // byte and can be turned into a string.
  char old[16] = {};
  EXPECT_EQ(::pread(running, old, sizeof old, 0), 9);
  EXPECT_EQ(std::string(old), "old build");
  ::close(running);
}

// Runs both staging forms, because a nameless file needs no removal while a named one has to be
// deleted.
TEST_F(ExecutableReplacementTest, ADroppedStagedFileLeavesNothingBehind) {
  for (Staging staging : {Staging::Nameless, Staging::Named}) {
    ExecutableReplacement replacement(executable(), staging);
    {
      auto staged = replacement.stage();
      ASSERT_TRUE(staged.ok());
      ASSERT_TRUE(staged->write("half").ok());
      // Checked while the staged file is still alive: the named form shows up next to the
      // executable, 2 entries, and the nameless one does not, 1 entry.
      EXPECT_EQ(entries(folder.path()).size(), staging == Staging::Named ? 2u : 1u);
    }
    // The staged file went out of scope at the brace above, so its destructor has to have cleaned
    // up by now.
    EXPECT_EQ(entries(folder.path()).size(), 1u);
    EXPECT_EQ(read_text(executable()), "old build");
  }
}

TEST_F(ExecutableReplacementTest, AFileSwappedInAfterTheCheckIsNeverInstalled) {
  // The named form is the only one with a name to swap; the open, checked file must be what the
  // name holds at the rename.
  ExecutableReplacement replacement(executable(), Staging::Named);
  auto staged = replacement.stage();
  ASSERT_TRUE(staged.ok()) << staged.error();
  ASSERT_TRUE(staged->write("checked build").ok());
  // Finishing comes before the swap, so the file is complete and checked when its name starts to
  // point at something else.
  ASSERT_TRUE(staged->finish().ok());
  const fs::path swapped = folder / "swapped";
  write_text(swapped, "another build");
  // Puts a different file under the staged name, while the staged object still holds the checked
  // one open.
  ASSERT_EQ(::rename(swapped.c_str(), staged->path().c_str()), 0);

  auto installed = replacement.install(std::move(*staged));
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().find("the downloaded file was replaced after its check"),
            std::string::npos)
      << installed.error();
  EXPECT_EQ(read_text(executable()), "old build");
  // One entry means that the refused install also removed the file that had taken over the staged
  // name.
  EXPECT_EQ(entries(folder.path()).size(), 1u);

  // Unswapped, the named form installs what was checked.
  auto again = replacement.stage();
  // The same replacement object can stage again after a refused install.
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->write("checked build").ok());
  // Here finish() is not called first, so install must also accept a file that has only been
  // written.
  ASSERT_TRUE(replacement.install(std::move(*again)).ok());
  EXPECT_EQ(read_text(executable()), "checked build");
}

// Neither an empty path nor one ending in a slash names a file, and stage() must refuse before it
// creates anything.
TEST_F(ExecutableReplacementTest, WithoutAKnownExecutableNothingIsWrittenAnywhere) {
  for (const char* unknown : {"", "some/folder/"}) {
    auto staged = ExecutableReplacement(unknown).stage();
    ASSERT_FALSE(staged.ok()) << unknown;
    EXPECT_EQ(staged.error(), "cannot install the update: the launcher's executable is not known");
  }
}

TEST_F(ExecutableReplacementTest, AFolderTheLauncherCannotWriteRefusesTheUpdate) {
  // Root writes anywhere, so the attempt runs in a child that has given up root.
  ::chmod(folder.path().c_str(), 0555);
  // The child's result has to travel through a pipe: it runs in its own copy of memory, so neither
  // its variables nor a failed expectation there would reach this process.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, which skips destructors, so it cannot delete the
  // folder that the parent still uses.
  if (child == 0) {
    // The group has to go first, since a process that has given up root may no longer change it.
    // Exit code 2 marks a failed drop, and a run that was never root skips it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto staged = ExecutableReplacement(executable()).stage();
    std::string text = staged ? "staged" : staged.error();
    // A short or failed write becomes exit code 3, which the parent's status check reports.
    ssize_t written = ::write(pipe_ends[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[512];
  // read returns 0 only when no write end is open any more, so the parent must have closed its own
  // above or this loop would never finish. The text may arrive in several pieces.
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(text.find("the launcher's folder " + folder.path().string() + " is not writable"),
            std::string::npos)
      << text;
  // Error 13 on Linux is EACCES, permission denied, which shows that the system's own reason is
  // passed on.
  EXPECT_NE(text.find("(os error 13)"), std::string::npos) << text;
  ::chmod(folder.path().c_str(), 0700);
  EXPECT_EQ(entries(folder.path()).size(), 1u);
  EXPECT_EQ(read_text(executable()), "old build");
}

}  // namespace
}  // namespace velkarune::updater
