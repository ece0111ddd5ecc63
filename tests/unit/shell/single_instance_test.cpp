/*
 * Tests which folder the single-instance check uses and how the message of a second start is read.
 * The folder is the runtime folder if the environment names one, otherwise a private one under
 * /tmp, otherwise one in the data folder. These choices depend on environment variables shared by
 * the whole process, so tests change them and put back saved values. The message format is checked
 * by a round trip and by byte strings written out by hand.
 */
#include "shell/single_instance_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/logging.h"

namespace velkarune::shell {
namespace {

namespace fs = std::filesystem;

// Clears XDG_RUNTIME_DIR so that the fallback under /tmp is reached. The fixture works out the
// expected path itself instead of asking the tested code for it.
class WithoutRuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::unsetenv("XDG_RUNTIME_DIR");
    folder_ = fmt_folder();
    // A process id can come round again, so a folder left by an earlier run may still be there.
    fs::remove_all(folder_);
  }
  void TearDown() override {
    // Passed to each file call, so a folder that the test has already removed does not make the
    // clean-up throw.
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove(folder_, ec);
    fs::remove_all(folder_, ec);
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
  }
  // The process id keeps test processes running side by side apart. Process 123 of user 1000 gets
  // /tmp/velkarune-test-si-123-1000.
  std::string identifier() const { return "velkarune-test-si-" + std::to_string(::getpid()); }
  fs::path fmt_folder() const { return "/tmp/" + identifier() + "-" + std::to_string(::getuid()); }

  fs::path folder_;
  std::optional<std::string> saved_;
};

TEST_F(WithoutRuntimeDir, UsesAPrivateFolderUnderTmp) {
  auto folder = single_instance_dir(identifier());
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, folder_);
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
  struct stat info {};
  ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A second start finds it again.
  auto again = single_instance_dir(identifier());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, folder_);
}

// What is under /tmp is not trusted (a folder others can enter, a link): a private folder in the
// data folder serves instead, with a WARN; without a data folder the start is refused.
TEST_F(WithoutRuntimeDir, AFolderOthersCanEnterOrALinkGivesWayToThePrivateDataFolder) {
  const fs::path data = folder_.string() + "-data";
  const char* home = ::getenv("HOME");
  const std::optional<std::string> saved_home =
      home ? std::optional<std::string>(home) : std::nullopt;
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path own = data / "com.velkarune.launcher" / "run";

  const fs::path target = folder_.string() + "-target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  // The second turn also finds the data folder that the first one made, so reusing it is covered
  // too.
  for (bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a link" : "an open folder");
    if (as_link) {
      fs::create_directory_symlink(target, folder_);
    } else {
      // The umask can cut the mode given to mkdir: with 077 the folder would come out as 0700, a
      // private one. The chmod after it makes the mode exactly 0755.
      ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
      ::chmod(folder_.c_str(), 0755);
    }
    log::Capture capture;
    auto folder = single_instance_dir(identifier());
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, own);
    struct stat info {};
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(capture.contains(
        log::Level::Warn,
        "the single-instance folder under /tmp is not this user's: using one in the data folder"));
    // Frees the name for the next turn. For a link this removes the link itself, not its target.
    fs::remove(folder_);
  }

  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
  ::chmod(folder_.c_str(), 0755);
  // XDG_DATA_HOME and HOME are both unset now, so there is no data folder to fall back on.
  auto refused = single_instance_dir(identifier());
  // Put back before the check, because a failing ASSERT leaves the test at once.
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not a private folder"), std::string::npos) << refused.error();
  fs::remove_all(data);
  fs::remove(target);
}

TEST(SingleInstanceDir, PrefersTheRuntimeFolder) {
  const char* old = ::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  auto folder = single_instance_dir("com.velkarune.launcher");
  // Restored before the first ASSERT for the same reason.
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, fs::path("/run/user/4242"));
}

// The hand-over's reading: a message of this launcher, of an older one (folder first), and
// messages no launcher writes.
TEST(HandOver, ReadsEveryFormALauncherSends) {
  using namespace std::string_literals;
  // The empty argument must survive between its neighbours, and the token holds an "=" that must
  // not be taken for the end of a field name.
  const SecondStart sent{
      {"velkarune-launcher", "", "--minimized"}, "/home/p", {"tok=1", "x_TIME7"}};
  auto read = decode_hand_over(encode_hand_over(sent));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->args, sent.args);
  EXPECT_EQ(read->cwd, sent.cwd);
  EXPECT_EQ(read->activation, sent.activation);

  struct Case {
    std::string message;
    std::optional<std::string> cwd;  // none: refused
    Activation activation;
    std::size_t args;
  };
  // Each part ends with NUL: first any NAME=value fields, then the folder, then the arguments. In
  // the fourth case "t" becomes the token, LATER is skipped, "/w" is the folder and "a" the one
  // argument. The s suffix is needed because a plain C string would end at the first NUL.
  const Case cases[] = {
      {"/home/p\0a\0"s, "/home/p", {}, 1},                  // older launcher
      {"\0a\0"s, "", {}, 1},                                // older, folder unknown
      {"DESKTOP_STARTUP_ID=s\0/w\0"s, "/w", {"", "s"}, 0},  // X11 start
      {"XDG_ACTIVATION_TOKEN=t\0LATER=field\0/w\0a\0"s, "/w", {"t", ""}, 1},  // a later field kind
      {"XDG_ACTIVATION_TOKEN=t\0"s, std::nullopt, {}, 0},                     // no folder
      {"/w"s, std::nullopt, {}, 0},                                           // not NUL-ended
  };
  for (const Case& c : cases) {
    auto start = decode_hand_over(c.message);
    // An empty folder is still an accepted message; only a missing one stands for a refusal.
    ASSERT_EQ(start.has_value(), c.cwd.has_value()) << c.message;
    if (!start) continue;
    EXPECT_EQ(start->cwd, *c.cwd) << c.message;
    EXPECT_EQ(start->activation, c.activation) << c.message;
    EXPECT_EQ(start->args.size(), c.args) << c.message;
  }
}

}  // namespace
}  // namespace velkarune::shell
