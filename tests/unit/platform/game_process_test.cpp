#include "platform/game_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsArguments, FollowTheRuntimesRules) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  for (const auto& c : {
           Case{"", {}},
           Case{"  \t ", {}},
           Case{"-launcherlogin -a   -b", {"-launcherlogin", "-a", "-b"}},
           Case{R"(-config "My Config.wtf")", {"-config", "My Config.wtf"}},
           Case{R"(a"b c"d)", {"ab cd"}},
           Case{R"("")", {""}},
           Case{R"(a\\b)", {R"(a\\b)"}},
           Case{R"(a\"b)", {R"(a"b)"}},
           Case{R"(a\\"b c")", {R"(a\b c)"}},
           Case{R"(a\\\"b)", {R"(a\"b)"}},
           Case{R"("a""b")", {R"(a"b)"}},
           Case{R"("unterminated arg)", {"unterminated arg"}},
       }) {
    EXPECT_EQ(split_windows_arguments(c.line), c.args) << c.line;
  }
}

class Spawning : public ::testing::Test {
 protected:
  std::shared_ptr<ProcessControl> processes_ = make_posix_process_control();
  testing::TempDir temp_;
};

TEST_F(Spawning, StartsInTheFolderWithTheArgumentsAndReapsTheExitStatus) {
  const fs::path folder = temp_ / "work dir";
  fs::create_directories(folder);
  // A descriptor left inheritable must not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  auto child = processes_->spawn(SpawnRequest{
      "/bin/sh",
      {"-c", "pwd > out; echo \"$1|$2\" >> out; ls /proc/self/fd | wc -l >> out; "
             "awk '{print $6}' /proc/$$/stat >> out; exit 3",
       "sh", "a b", "c"},
      folder, true});
  ::close(leaked);
  ASSERT_TRUE(child.ok()) << child.error().text;
  EXPECT_GE(child->pidfd(), 0);
  const int pid = child->pid();
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, (ExitStatus{true, 3}));
  // The folder; the arguments; 0, 1, 2 and the listing's own descriptor; a session of its own.
  EXPECT_EQ(testing::read_text(folder / "out"), folder.string() + "\na b|c\n4\n" + std::to_string(pid) + "\n");
}

TEST_F(Spawning, AFailedStartGivesTheSystemsError) {
  testing::write_text(temp_ / "not-executable", "MZ");
  struct Case {
    fs::path program;
    int code;
  };
  for (const auto& c : {Case{temp_ / "missing", ENOENT}, Case{temp_ / "not-executable", EACCES}}) {
    auto child = processes_->spawn(SpawnRequest{c.program, {}, temp_.path(), false});
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().code, c.code);
    EXPECT_NE(child.error().text.find("(os error " + std::to_string(c.code) + ")"), std::string::npos);
  }
  // A Windows executable marked executable is no program for the kernel.
  fs::permissions(temp_ / "not-executable", fs::perms::owner_exec, fs::perm_options::add);
  auto pe = processes_->spawn(SpawnRequest{temp_ / "not-executable", {}, temp_.path(), false});
  ASSERT_FALSE(pe.ok());
  EXPECT_EQ(pe.error().code, ENOEXEC);
}

TEST_F(Spawning, AnOpenedProcessTellsWhenItHasEnded) {
  // A child that only a signal ends: one waiting on its input would end by itself at once when
  // the input is empty (as under a test runner), and a slow parent would then see it gone.
  auto child = processes_->spawn(SpawnRequest{"/bin/sh", {"-c", "exec sleep 600"}, temp_.path(), false});
  ASSERT_TRUE(child.ok());
  auto watch = processes_->open(child->pid());
  ASSERT_TRUE(watch.ok()) << watch.error();
  EXPECT_FALSE(watch->has_exited());
  ::kill(child->pid(), SIGTERM);
  auto status = child->wait();
  EXPECT_EQ(*status, (ExitStatus{false, SIGTERM}));
  EXPECT_TRUE(watch->has_exited());
  EXPECT_FALSE(processes_->open(0).ok());
}

TEST_F(Spawning, WineIsTheConfiguredProgramOrTheOneOnThePath) {
  const fs::path bin = temp_ / "bin";
  testing::write_text(bin / "wine", "#!/bin/sh\n");
  fs::permissions(bin / "wine", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";

  ::unsetenv("VELKARUNE_WINE");
  ::setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
  EXPECT_EQ(processes_->find_wine(), bin / "wine");
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(processes_->find_wine(), std::nullopt);
  ::setenv("VELKARUNE_WINE", (bin / "wine").c_str(), 1);
  EXPECT_EQ(processes_->find_wine(), bin / "wine");
  ::setenv("VELKARUNE_WINE", (bin / "missing").c_str(), 1);
  EXPECT_EQ(processes_->find_wine(), std::nullopt);

  ::unsetenv("VELKARUNE_WINE");
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace velkarune::platform
