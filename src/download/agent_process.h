#pragma once
// The process facility that runs the download agent: finds the program, starts it with its
// arguments and delivers its standard output and standard error as separate lines, I/O failures as
// text and its end with exit code or signal, through one event stream read by a task. Output is
// read without holding a thread; the wait for the end runs on the blocking pool once both streams
// have closed. The child gets no standard input, no descriptor of ours beyond its two pipes, an
// empty signal mask and default signal handling, and it ends when the launcher ends, however the
// launcher ends.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"
#include "platform/game_process.h"

namespace velkarune::download {

struct ProcessEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };
  Kind kind = Kind::Stdout;
  std::string text;  // the line without its line feed, or the error's text
  std::optional<int> code;    // Terminated: the exit code, when the process exited
  std::optional<int> signal;  // Terminated: the signal that ended it
};

// The events of one process in their order; Terminated is the last one.
class ProcessEvents {
 public:
  virtual ~ProcessEvents() = default;
  // The next event; none once the stream has ended.
  virtual Task<std::optional<ProcessEvent>> next() = 0;
};

// A started process. Dropping the handle neither kills nor waits for it.
class ProcessHandle {
 public:
  explicit ProcessHandle(int pid, std::shared_ptr<const std::atomic<bool>> ended = {})
      : pid_(pid), ended_(std::move(ended)) {}
  int pid() const { return pid_; }
  // True once the process has ended (it has been reaped; its pid may name another process now).
  bool has_ended() const { return ended_ && ended_->load(); }

 private:
  int pid_;
  std::shared_ptr<const std::atomic<bool>> ended_;
};

struct StartedProcess {
  std::shared_ptr<ProcessHandle> handle;
  std::shared_ptr<ProcessEvents> events;
};

// The program by the launcher's one search rule (platform/program_path.h). The only failure is
// that none was found; its text says what was looked for.
Result<std::filesystem::path, std::string> resolve_program(const std::string& program);

// Starts the program (argv[0] is its path) bound to the launcher, with the arguments, standard
// input from /dev/null and its output read line by line. The error carries the errno of the
// failed start.
Result<StartedProcess, platform::SpawnError> start_process(Runtime& runtime, const std::filesystem::path& program,
                                                           const std::vector<std::string>& args);

}  // namespace velkarune::download
