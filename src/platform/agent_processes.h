#pragma once
// The launcher's own download-agent processes. Each started agent is recorded (pid, start time,
// user and the file it runs) in a small file, so that agents left behind by an earlier run that
// ended abnormally are found as well. Killing touches only recorded processes that still are the
// same process running the same program: another user's or another program's aria2c, or a process
// that reused a recorded pid, is never signalled. The program is told by its file's device and
// inode, not its path: a package upgrade renames a new file over the path while the agent still
// runs the old one. A record goes only once its process has ended.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velkarune::platform {

struct AgentProcess {
  int pid = 0;
  std::uint64_t start_ticks = 0;  // /proc/<pid>/stat field 22: clock ticks after boot
  unsigned uid = 0;
  // The file the process runs, as stat of /proc/<pid>/exe gives it: that follows to the file the
  // process has open even once its path names another file. Both 0 in a record of an earlier
  // version of the launcher, which matched by the path.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string executable;  // the /proc/<pid>/exe link: the path, with " (deleted)" once replaced
  bool operator==(const AgentProcess&) const = default;
};

struct AgentStopBounds {
  std::chrono::milliseconds grace = std::chrono::seconds(3);      // from SIGTERM to SIGKILL
  std::chrono::milliseconds end_limit = std::chrono::seconds(5);  // from SIGKILL to the end
};

struct AgentStop {
  std::size_t stopped = 0;  // agents signalled
  std::size_t killed = 0;   // of those, the ones that needed SIGKILL
};

class AgentProcesses {
 public:
  explicit AgentProcesses(std::filesystem::path record_file);

  // Records a started agent; fails when the process cannot be inspected or the file not written.
  Result<void, std::string> add(int pid);
  // Forgets an agent that ended.
  void remove(int pid);
  std::vector<AgentProcess> recorded() const;

  // Stops every recorded agent that is still the recorded program: asks it first (SIGTERM, on
  // which aria2c saves its control files, so that no part-done piece is fetched again), waits at
  // most bounds.grace for it to end, then kills (SIGKILL) whichever still runs and waits at most
  // bounds.end_limit until those have ended and so released their port. The record keeps every
  // process that has not ended (one that could not be signalled, or that runs another program
  // now), for the next stop to look at again. Stops may overlap: none waits for another, so each
  // keeps its own bounds.
  AgentStop stop_recorded(const AgentStopBounds& bounds = {});

 private:
  std::vector<AgentProcess> read() const;
  Result<void, std::string> write(const std::vector<AgentProcess>& processes) const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

// $XDG_RUNTIME_DIR/com.velkarune.launcher.agents, else "agents" in the application-data folder;
// empty when neither is known.
std::filesystem::path default_agent_record_file();

}  // namespace velkarune::platform
