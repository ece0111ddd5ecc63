#include "platform/game_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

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

// Both forms of start give the child the same world: the plain one (posix_spawn) and the one bound
// to the launcher (fork and exec on a thread of its own).
class StartForms : public Spawning, public ::testing::WithParamInterface<bool> {
 protected:
  SpawnRequest request(fs::path program, std::vector<std::string> args,
                       bool detached = false) const {
    SpawnRequest r{std::move(program), std::move(args), temp_.path(), detached};
    r.bound_to_launcher = GetParam();
    return r;
  }
};

INSTANTIATE_TEST_SUITE_P(PlainAndBound, StartForms, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& form) {
                           return form.param ? "Bound" : "Plain";
                         });

TEST_P(StartForms, StartsInTheFolderWithTheArgumentsAndReapsTheExitStatus) {
  const fs::path folder = temp_ / "work dir";
  fs::create_directories(folder);
  // A descriptor left inheritable must not reach the child, nor a blocked or ignored signal.
  const int leaked = ::open("/dev/null", O_RDONLY);
  sigset_t usr1, previous_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &previous_mask);
  auto previous_pipe = ::signal(SIGPIPE, SIG_IGN);
  SpawnRequest start =
      request("/bin/sh",
              {"-c",
               "pwd > out; echo \"$1|$2\" >> out; ls /proc/self/fd | wc -l >> out; "
               "awk '{print $6}' /proc/$$/stat >> out; grep -E '^Sig(Blk|Ign)' /proc/self/status > "
               "signals; exit 3",
               "sh", "a b", "c"},
              true);
  start.working_dir = folder;
  auto child = processes_->spawn(start);
  ::signal(SIGPIPE, previous_pipe);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::close(leaked);
  ASSERT_TRUE(child.ok()) << child.error().text;
  EXPECT_GE(child->pidfd(), 0);
  const int pid = child->pid();
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, (ExitStatus{true, 3}));
  // The folder; the arguments; 0, 1, 2 and the listing's own descriptor; a session of its own.
  EXPECT_EQ(testing::read_text(folder / "out"),
            folder.string() + "\na b|c\n4\n" + std::to_string(pid) + "\n");
  // Nothing blocked, and SIGPIPE back to its default (glibc's posix_spawn leaves its own two
  // internal signals ignored).
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(std::sscanf(testing::read_text(folder / "signals").c_str(), "SigBlk: %llx SigIgn: %llx",
                        &blocked, &ignored),
            2);
  EXPECT_EQ(blocked, 0u);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST_P(StartForms, AFailedStartGivesTheSystemsError) {
  testing::write_text(temp_ / "not-executable", "MZ");
  struct Case {
    fs::path program;
    int code;
  };
  for (const auto& c : {Case{temp_ / "missing", ENOENT}, Case{temp_ / "not-executable", EACCES}}) {
    auto child = processes_->spawn(request(c.program, {}));
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().code, c.code);
    EXPECT_NE(child.error().text.find("(os error " + std::to_string(c.code) + ")"),
              std::string::npos);
  }
  // A Windows executable marked executable is no program for the kernel.
  fs::permissions(temp_ / "not-executable", fs::perms::owner_exec, fs::perm_options::add);
  auto pe = processes_->spawn(request(temp_ / "not-executable", {}));
  ASSERT_FALSE(pe.ok());
  EXPECT_EQ(pe.error().code, ENOEXEC);
}

TEST_P(StartForms, StandardStreamsAreTheGivenDescriptors) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto pid = spawn_process(request("/bin/sh", {"-c", "cat; echo to-out; echo to-err >&2"}),
                           {input, out[1], out[1]});
  ::close(input);
  ::close(out[1]);
  ASSERT_TRUE(pid.ok()) << pid.error().text;
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(*pid, &status, 0);
  EXPECT_EQ(got, "to-out\nto-err\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Spawning, ABoundChildOutlivesTheThreadThatAskedForIt) {
  // The kernel's signal comes when the thread that started the child ends, not the process: a
  // bound child started on a worker that has since stopped must still run.
  SpawnRequest start{"/bin/sh", {"-c", "exec sleep 600"}, temp_.path(), false};
  start.bound_to_launcher = true;
  std::optional<Result<ChildProcess, SpawnError>> child;
  std::thread([&] { child.emplace(processes_->spawn(start)); }).join();
  ASSERT_TRUE(child && child->ok());
  ::kill((*child)->pid(), SIGINT);
  auto status = (*child)->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, (ExitStatus{false, SIGINT}));  // ours, not the kernel's SIGTERM
}

TEST_F(Spawning, AnOpenedProcessTellsWhenItHasEnded) {
  // A child that only a signal ends: one waiting on its input would end by itself at once when
  // the input is empty (as under a test runner), and a slow parent would then see it gone.
  auto child =
      processes_->spawn(SpawnRequest{"/bin/sh", {"-c", "exec sleep 600"}, temp_.path(), false});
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
