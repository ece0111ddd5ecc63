// The launcher's own agent record with real processes: only recorded processes that are still the
// recorded program are killed; an unrecorded process of the same program is left alone.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "platform/agent_processes.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

extern char** environ;

namespace velkarune::platform {
namespace {

pid_t start_sleeper(const std::filesystem::path& program = "/bin/sleep") {
  pid_t pid = 0;
  std::string path = program.string();
  char seconds[] = "300";
  char* argv[] = {path.data(), seconds, nullptr};
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  return pid;
}

// Reaps the child; true when SIGKILL ended it. A child still running after the bound is ended here,
// so that a failing test does not wait for it.
bool ended_by_kill(pid_t pid) {
  int status = 0;
  if (!testing::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10))) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    return false;
  }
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

std::string record_line(const AgentProcess& p) {
  return fmt::format("{} {} {} {} {} {}\n", p.pid, p.start_ticks, p.uid, p.device, p.inode, p.executable);
}

TEST(AgentProcesses, RecordLeftByAnEarlierRunIsHonouredButAReusedPidIsNot) {
  testing::TempDir dir;
  pid_t survivor = start_sleeper();
  pid_t by_path = start_sleeper();
  pid_t reused = start_sleeper();
  pid_t other_program = start_sleeper();
  auto survivor_info = inspect_process(survivor);
  auto by_path_info = inspect_process(by_path);
  auto reused_info = inspect_process(reused);
  auto other_info = inspect_process(other_program);
  ASSERT_TRUE(survivor_info && by_path_info && reused_info && other_info);
  reused_info->start_ticks += 1;  // the pid named another process when it was recorded
  other_info->inode += 1;         // the same process, but it runs another program than recorded
  {
    // What an earlier run wrote, an earlier version's line (no user, device and inode) among them.
    std::ofstream out(dir / "agents");
    out << record_line(*survivor_info) << record_line(*reused_info) << record_line(*other_info);
    out << by_path << ' ' << by_path_info->start_ticks << ' ' << by_path_info->executable << '\n';
    out << "garbage line\n";
  }
  AgentProcesses agents(dir / "agents");
  EXPECT_EQ(agents.kill_recorded(), 2u);
  EXPECT_TRUE(ended_by_kill(survivor));
  EXPECT_TRUE(ended_by_kill(by_path));
  EXPECT_TRUE(inspect_process(reused).has_value());
  EXPECT_TRUE(inspect_process(other_program).has_value());
  // Only the process that still runs, unkilled, stays recorded, until it has ended.
  EXPECT_EQ(agents.recorded(), std::vector<AgentProcess>{*other_info});
  for (pid_t pid : {reused, other_program}) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(agents.kill_recorded(), 0u);
  EXPECT_TRUE(agents.recorded().empty());
}

TEST(AgentProcesses, AgentWhoseProgramWasReplacedWhileItRunsIsStillKilled) {
  // What a package upgrade does: a new file renamed over the program; the agent runs the old one.
  testing::TempDir dir;
  const auto program = dir / "agent";
  std::filesystem::copy_file("/bin/sleep", program);
  AgentProcesses agents(dir / "agents");
  pid_t pid = start_sleeper(program);
  ASSERT_TRUE(agents.add(pid).ok());
  std::filesystem::copy_file("/bin/sleep", dir / "agent.new");
  std::filesystem::rename(dir / "agent.new", program);
  ASSERT_TRUE(inspect_process(pid)->executable.ends_with(" (deleted)"));

  EXPECT_EQ(agents.kill_recorded(), 1u);
  EXPECT_TRUE(ended_by_kill(pid));
  EXPECT_TRUE(agents.recorded().empty());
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
