// The launcher's own agent record with real processes: only recorded processes that are still the
// recorded program are killed; an unrecorded process of the same program is left alone.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/agent_processes.h"
#include "support/temp_dir.h"

extern char** environ;

namespace velkarune::platform {
namespace {

pid_t start_sleeper() {
  pid_t pid = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "300";
  char* argv[] = {sleep_path, seconds, nullptr};
  EXPECT_EQ(posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ), 0);
  return pid;
}

// Reaps the child; true when a signal ended it.
bool ended_by_kill(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(AgentProcesses, KillsOnlyRecordedProcessesThatAreStillTheSameProgram) {
  testing::TempDir dir;
  AgentProcesses agents(dir / "agents");
  pid_t ours = start_sleeper();
  pid_t other = start_sleeper();  // the same program, never recorded: another user's download
  ASSERT_TRUE(agents.add(ours).ok());
  auto recorded = agents.recorded();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].pid, ours);
  EXPECT_EQ(recorded[0].executable, inspect_process(ours)->executable);

  EXPECT_EQ(agents.kill_recorded(), 1u);
  EXPECT_TRUE(ended_by_kill(ours));
  EXPECT_TRUE(inspect_process(other).has_value());
  EXPECT_TRUE(agents.recorded().empty());
  kill(other, SIGTERM);
  waitpid(other, nullptr, 0);
}

TEST(AgentProcesses, RecordLeftByAnEarlierRunIsHonouredButAReusedPidIsNot) {
  testing::TempDir dir;
  pid_t survivor = start_sleeper();
  pid_t reused = start_sleeper();
  auto survivor_info = inspect_process(survivor);
  auto reused_info = inspect_process(reused);
  ASSERT_TRUE(survivor_info && reused_info);
  {
    // What an earlier run wrote: one live agent, and one pid whose process has changed since.
    std::ofstream out(dir / "agents");
    out << survivor << ' ' << survivor_info->start_ticks << ' ' << survivor_info->executable << '\n';
    out << reused << ' ' << reused_info->start_ticks + 1 << ' ' << reused_info->executable << '\n';
    out << "garbage line\n";
  }
  AgentProcesses agents(dir / "agents");
  EXPECT_EQ(agents.kill_recorded(), 1u);
  EXPECT_TRUE(ended_by_kill(survivor));
  EXPECT_TRUE(inspect_process(reused).has_value());
  kill(reused, SIGTERM);
  waitpid(reused, nullptr, 0);
}

TEST(AgentProcesses, ForgottenAgentIsNotKilled) {
  testing::TempDir dir;
  AgentProcesses agents(dir / "agents");
  pid_t pid = start_sleeper();
  ASSERT_TRUE(agents.add(pid).ok());
  agents.remove(pid);
  EXPECT_EQ(agents.kill_recorded(), 0u);
  EXPECT_TRUE(inspect_process(pid).has_value());
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(agents.add(pid).ok());  // gone
}

}  // namespace
}  // namespace velkarune::platform
