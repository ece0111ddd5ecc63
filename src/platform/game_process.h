#pragma once
// Starting game clients and following them until they end. A start is posix_spawn with an
// explicit argument list, working folder and the launcher's environment; no descriptor beyond
// standard input, output and error reaches the child, its signal mask is empty and signal
// dispositions start at their defaults. A started child comes with a pidfd, which names exactly
// that process for its whole life (a pid may be reused once the child is reaped).
//
// A child that must not outlive the launcher (the download agent) is bound to it: the kernel sends
// it SIGTERM when the launcher ends, however it ends (PR_SET_PDEATHSIG), so that it stops in order
// and keeps what it has written (the agent saves its control files then; SIGKILL would cost every
// part-done piece). That signal comes when the thread that started the child ends, so all such
// children are started by one thread of the platform's own that lives until the process ends,
// through vfork and exec (posix_spawn cannot set it; vfork, as posix_spawn does inside, copies no
// address space, so a start costs the same however much memory the launcher holds).
//
// Windows executables run through the user's Wine: the launcher looks for it as VELKARUNE_WINE,
// else "wine" on PATH.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/process_run.h"

namespace velkarune::platform {

struct SpawnRequest {
  std::filesystem::path program;         // also argv[0]
  std::vector<std::string> args;         // after argv[0]
  std::filesystem::path working_dir;     // empty: the launcher's own
  bool detached = false;                 // a session of its own, away from the launcher's terminal
  std::vector<std::string> environment;  // "NAME=value" entries over the launcher's environment
  bool bound_to_launcher = false;        // SIGTERM when the launcher ends
  bool operator==(const SpawnRequest&) const = default;
};

struct SpawnError {
  int code = 0;      // errno
  std::string text;  // "... (os error N)"
};

// A started child. Destroying it closes the pidfd but never reaps: whoever waits reaps.
class ChildProcess {
 public:
  ChildProcess(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // -1 when the kernel gave none.
  int pidfd() const { return pidfd_; }
  // Blocks until the child ends and reaps it.
  Result<ExitStatus, std::string> wait();

 private:
  int pid_;
  int pidfd_;
};

// A process followed by pid, the counterpart of a handle opened for waiting on it.
class ProcessWatch {
 public:
  explicit ProcessWatch(int pidfd) : pidfd_(pidfd) {}
  ~ProcessWatch();
  ProcessWatch(ProcessWatch&& other) noexcept : pidfd_(other.pidfd_) { other.pidfd_ = -1; }
  ProcessWatch& operator=(ProcessWatch&&) = delete;
  ProcessWatch(const ProcessWatch&) = delete;

  // True once the process has ended (whether or not it was reaped).
  bool has_exited() const;

 private:
  int pidfd_;
};

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  virtual Result<ChildProcess, SpawnError> spawn(const SpawnRequest& request) = 0;
  // Opens the process for waiting; the system's text when it is gone or not ours to watch.
  virtual Result<ProcessWatch, std::string> open(int pid) = 0;
  // The Wine program, none when none is installed.
  virtual std::optional<std::filesystem::path> find_wine() = 0;
};

std::shared_ptr<ProcessControl> make_posix_process_control();

// The start under ProcessControl::spawn, without its pidfd: standard input, output and error from
// stdio where not -1, nothing else inherited. The pid, for the caller to reap.
Result<int, SpawnError> spawn_process(const SpawnRequest& request,
                                      std::array<int, 3> stdio = {-1, -1, -1});

// A Windows program: the file starts with the "MZ" of a DOS/PE image.
bool is_windows_program(const std::filesystem::path& path);

// The arguments that a Windows program's runtime reads from a command line (the part after the
// program name): blanks and tabs separate them outside quotes, 2n backslashes before a quote give
// n and toggle quoting, 2n+1 give n and a literal quote, "" inside quotes is a literal quote.
std::vector<std::string> split_windows_arguments(std::string_view command_line);

}  // namespace velkarune::platform
