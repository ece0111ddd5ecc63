#pragma once
// A launcher-harness process for a test: the real back end behind its standard input and output.
// The usual start runs it on a data folder of the test's own, with the service addresses on a
// closed local port so nothing leaves the machine.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "support/eventually.h"

namespace velkarune::testing {

class HarnessProcess {
 public:
  // extra_env: further NAME=value lines (an agent port, a log level, XDG_RUNTIME_DIR).
  HarnessProcess(const std::string& program, const std::filesystem::path& data,
                 const std::vector<std::string>& extra_env = {})
      : HarnessProcess({program}, closed_environment(data, extra_env)) {}

  // argv: the program and its arguments; env: the whole environment, NAME=value; log_file: where
  // standard error goes (appended), this process's standard error when none; working_dir: the
  // folder it starts in, this process's when none.
  HarnessProcess(std::vector<std::string> argv, std::vector<std::string> env,
                 const std::optional<std::filesystem::path>& log_file = std::nullopt,
                 const std::optional<std::filesystem::path>& working_dir = std::nullopt) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (log_file) {
      posix_spawn_file_actions_addopen(&actions, 2, log_file->c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    if (working_dir) posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~HarnessProcess() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  // The environment of the usual start: only the data folder, the closed service addresses and
  // the system PATH, then extra_env.
  static std::vector<std::string> closed_environment(
      const std::filesystem::path& data, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env{"XDG_DATA_HOME=" + data.string(),
                                 "HOME=" + data.string(),
                                 "VELKARUNE_API_URL=http://127.0.0.1:9/rpc",
                                 "VELKARUNE_NEWS_BASE_URL=http://127.0.0.1:9",
                                 "VELKARUNE_DIAGNOSTICS_PROBE_URL=http://127.0.0.1:9/",
                                 "VELKARUNE_GEO_URL=http://127.0.0.1:9",
                                 "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return env;
  }

  bool started() const { return pid_ > 0; }

  // Writes the text whole; false when the harness no longer reads.
  bool write(std::string_view text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send(const Json& request) { return write(request.dump() + "\n"); }

  // The end of input, which the harness answers by leaving once its calls have replied.
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next output line without its newline; false at the end of the output, or when the deadline
  // passed before the line was whole.
  bool read_line(std::string& line,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    for (auto newline = buffered_.find('\n'); newline == std::string::npos;
         newline = buffered_.find('\n')) {
      if (deadline && out_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        pollfd readable{out_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
          return false;
      }
      char chunk[4096];
      const ssize_t n = out_ < 0 ? 0 : ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        line = std::move(buffered_);
        buffered_.clear();
        if (!line.empty()) ended_inside_a_line_ = true;
        return !line.empty();
      }
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
    const auto newline = buffered_.find('\n');
    line = buffered_.substr(0, newline);
    buffered_.erase(0, newline + 1);
    return true;
  }

  // Whether the output ended with a line that had no newline (read_line gave it as it was).
  bool ended_inside_a_line() const { return ended_inside_a_line_; }

  // Reads output lines until one is JSON that satisfies the condition (or the output ends).
  template <class F>
  bool read_until(F condition) {
    for (std::string text; read_line(text);) {
      auto line = parse_json(text);
      if (line && condition(*line)) return true;
    }
    return false;
  }

  // read_until within a bound: false when no line satisfied the condition in time.
  template <class F>
  bool read_until(F condition, std::chrono::steady_clock::duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (std::string text; read_line(text, deadline);) {
      auto line = parse_json(text);
      if (line && condition(*line)) return true;
    }
    return false;
  }

  // Waits at most bound for the end; the exit status (-1 when it did not exit normally), none
  // when it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds bound) {
    int status = 0;
    const bool ended =
        pid_ > 0 && eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
    if (!ended) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits for the end; the exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill_hard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
  bool ended_inside_a_line_ = false;
};

}  // namespace velkarune::testing
