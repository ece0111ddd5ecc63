#pragma once
// The process facility that runs the download agent: finds the program, starts it with its
// arguments and delivers its standard output and standard error as separate lines, I/O failures as
// text and its end with exit code or signal, in their order, to one sink. Both streams are read on
// one thread of the blocking pool, which waits for the end too once both have closed. It reads what
// has gathered a few milliseconds after the first byte: an agent that prints a line per file would
// otherwise cost a hand-off between threads per line. Whoever needs every line written so far (the
// causes of a failure the agent has just reported) reads them at once with catch_up. The child gets
// no standard input, no descriptor of ours beyond its two pipes, an empty signal mask and default
// signal handling, and it ends when the launcher ends, however the launcher ends.

#include <atomic>
#include <filesystem>
#include <functional>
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
  std::string text;           // the line without its line feed, or the error's text
  std::optional<int> code;    // Terminated: the exit code, when the process exited
  std::optional<int> signal;  // Terminated: the signal that ended it
};

// Takes the events of one process in their order, one at a time; Terminated is the last one. It
// runs on the reading thread or in a caller of catch_up, and must not call catch_up itself.
using ProcessSink = std::function<void(const ProcessEvent&)>;

// The output of a started process. Nothing is read before deliver_to; the process's pipes hold
// what it writes meanwhile. The reading keeps this object alive until the process has ended; a
// runtime that shuts down stops the reading, with no Terminated.
class ProcessOutput : public std::enable_shared_from_this<ProcessOutput> {
 public:
  struct State;
  explicit ProcessOutput(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Starts the reading thread; call once.
  void deliver_to(ProcessSink sink);
  // Reads and delivers, on the calling thread, every line written so far; nothing before
  // deliver_to.
  void catch_up();

 private:
  std::shared_ptr<State> state_;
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
  std::shared_ptr<ProcessOutput> output;
};

// The program by the launcher's one search rule (platform/program_path.h). The only failure is
// that none was found; its text says what was looked for.
Result<std::filesystem::path, std::string> resolve_program(const std::string& program);

// Starts the program (argv[0] is its path) bound to the launcher, with the arguments, standard
// input from /dev/null and its output read line by line once given a sink. The error carries the
// errno of the failed start.
Result<StartedProcess, platform::SpawnError> start_process(Runtime& runtime,
                                                           const std::filesystem::path& program,
                                                           const std::vector<std::string>& args);

}  // namespace velkarune::download
