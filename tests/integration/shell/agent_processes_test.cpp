// The launcher's own agent record with real processes: only recorded processes that are still the
// recorded program are stopped (asked with SIGTERM, killed once the grace has passed); an
// unrecorded process of the same program is left alone.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "platform/agent_processes_internal.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

extern char** environ;

namespace velkarune::platform {
namespace {

pid_t start_program(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  std::vector<std::string> strings = argv;
  std::vector<char*> args;
  for (auto& arg : strings) args.push_back(arg.data());
  args.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
  return pid;
}

pid_t start_sleeper(const std::filesystem::path& program = "/bin/sleep") {
  return start_program({program, "300"});
}

// Reaps the child; the signal that ended it, 0 when it exited. A child still running after the
// bound is ended here, so that a failing test does not wait for it.
int ending_signal(pid_t pid) {
  int status = 0;
  if (!testing::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                           std::chrono::seconds(10))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Asked to stop: the orderly stop, on which the agent saves its control files.
bool ended_by_request(pid_t pid) { return ending_signal(pid) == SIGTERM; }

TEST(AgentProcesses, StopsOnlyRecordedProcessesThatAreStillTheSameProgram) {
  testing::TempDir dir;
  AgentProcesses agents(dir / "agents");
  pid_t ours = start_sleeper();
  pid_t other = start_sleeper();  // the same program, never recorded: another user's download
  ASSERT_TRUE(agents.add(ours).ok());
  auto recorded = agents.recorded();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].pid, ours);
  EXPECT_EQ(recorded[0].executable, inspect_process(ours)->executable);

  EXPECT_EQ(agents.stop_recorded().stopped, 1u);
  EXPECT_TRUE(ended_by_request(ours));
  EXPECT_TRUE(inspect_process(other).has_value());
  EXPECT_TRUE(agents.recorded().empty());
  kill(other, SIGTERM);
  waitpid(other, nullptr, 0);
}

std::string record_line(const AgentProcess& p) {
  return fmt::format("{} {} {} {} {} {}\n", p.pid, p.start_ticks, p.uid, p.device, p.inode,
                     p.executable);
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
  EXPECT_EQ(agents.stop_recorded().stopped, 2u);
  EXPECT_TRUE(ended_by_request(survivor));
  EXPECT_TRUE(ended_by_request(by_path));
  EXPECT_TRUE(inspect_process(reused).has_value());
  EXPECT_TRUE(inspect_process(other_program).has_value());
  // Only the process that still runs, unkilled, stays recorded, until it has ended.
  EXPECT_EQ(agents.recorded(), std::vector<AgentProcess>{*other_info});
  for (pid_t pid : {reused, other_program}) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(agents.stop_recorded().stopped, 0u);
  EXPECT_TRUE(agents.recorded().empty());
}

TEST(AgentProcesses, AgentWhoseProgramWasReplacedWhileItRunsIsStillStopped) {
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

  EXPECT_EQ(agents.stop_recorded().stopped, 1u);
  EXPECT_TRUE(ended_by_request(pid));
  EXPECT_TRUE(agents.recorded().empty());
}

TEST(AgentProcesses, ForgottenAgentIsNotStopped) {
  testing::TempDir dir;
  AgentProcesses agents(dir / "agents");
  pid_t pid = start_sleeper();
  ASSERT_TRUE(agents.add(pid).ok());
  agents.remove(pid);
  EXPECT_EQ(agents.stop_recorded().stopped, 0u);
  EXPECT_TRUE(inspect_process(pid).has_value());
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(agents.add(pid).ok());  // gone
}

TEST(AgentProcesses, AgentThatDoesNotStopWithinTheGraceIsKilledAndOneThatStopsIsNot) {
  testing::TempDir dir;
  AgentProcesses agents(dir / "agents");
  // A shell that ignores SIGTERM (its sleeps end within the second) beside one that stops at once.
  const pid_t stubborn =
      start_program({"/bin/sh", "-c", "trap '' TERM; while :; do sleep 1; done"});
  const pid_t orderly = start_sleeper();
  ASSERT_TRUE(testing::eventually([&] {
    // The trap is set once the shell has started its first sleep.
    return std::filesystem::exists(fmt::format("/proc/{}/task/{}/children", stubborn, stubborn)) &&
           !testing::read_text(fmt::format("/proc/{}/task/{}/children", stubborn, stubborn))
                .empty();
  }));
  ASSERT_TRUE(agents.add(stubborn).ok());
  ASSERT_TRUE(agents.add(orderly).ok());

  const auto stop = agents.stop_recorded({.grace = std::chrono::milliseconds(300)});
  EXPECT_EQ(stop.stopped, 2u);
  EXPECT_EQ(stop.killed, 1u);
  EXPECT_EQ(ending_signal(stubborn), SIGKILL);
  EXPECT_TRUE(ended_by_request(orderly));
  EXPECT_TRUE(agents.recorded().empty());
}

}  // namespace
}  // namespace velkarune::platform
