#include "platform/game_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/os_error.h"
#include "core/paths.h"
#include "platform/program_path.h"

extern char** environ;

namespace velkarune::platform {

namespace {

int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The launcher's environment with the "NAME=value" entries in place of the variables they name.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view current(*entry);
    bool replaced = false;
    for (const auto& o : overrides) replaced = replaced || name_of(o) == name_of(current);
    if (!replaced) out.emplace_back(current);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

// The argument and environment vectors of an exec, with the strings they point into.
class ExecVectors {
 public:
  explicit ExecVectors(const SpawnRequest& request)
      : arg_strings_{request.program.string()},
        env_strings_(environment_with(request.environment)) {
    arg_strings_.insert(arg_strings_.end(), request.args.begin(), request.args.end());
    for (auto& s : arg_strings_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    for (auto& s : env_strings_) envp_.push_back(s.data());
    envp_.push_back(nullptr);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> arg_strings_;
  std::vector<std::string> env_strings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Everything the child of a bound start needs, made before the vfork: until its exec the child
// runs in the launcher's memory, on this thread's stack, and may make plain system calls only.
struct BoundStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;  // null: the launcher's own
  bool detached;
  std::array<int, 3> stdio;
  pid_t launcher;
  int report;  // the write end of the pipe that carries a failed start's errno
};

[[noreturn]] void fail_start(int report, int error) {
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child, up to its exec. Every signal is blocked here (the starting thread blocks them all),
// so no handler of the launcher runs in the child before it sets every one back to the default.
// It never returns: it shares this thread's stack until the exec.
[[noreturn]] void exec_bound_child(const BoundStart& start) {
  // The report pipe and the sources of 0, 1 and 2 go to 3 and above first, so that placing one
  // descriptor cannot overwrite another (any of 0 to 2 may be closed in the launcher).
  const int report = ::fcntl(start.report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) fail_start(start.report, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail_start(report, errno);
  // The launcher ended before the signal was set up, and nothing would end this child.
  if (::getppid() != start.launcher) ::_exit(127);
  if (start.detached && ::setsid() < 0) fail_start(report, errno);
  int sources[3] = {-1, -1, -1};
  for (int fd = 0; fd < 3; ++fd) {
    if (start.stdio[fd] >= 0 && (sources[fd] = ::fcntl(start.stdio[fd], F_DUPFD_CLOEXEC, 3)) < 0) {
      fail_start(report, errno);
    }
  }
  for (int fd = 0; fd < 3; ++fd) {
    if (sources[fd] >= 0 && ::dup2(sources[fd], fd) < 0) fail_start(report, errno);
  }
  if (start.working_dir && ::chdir(start.working_dir) != 0) fail_start(report, errno);
  // Nothing of the launcher's beyond 0, 1 and 2 reaches the program; the report pipe stays open
  // until the exec succeeds.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail_start(report, errno);
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &by_default, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(start.program, start.argv, start.envp);
  fail_start(report, errno);
}

// Starts the child on the calling thread, which is suspended until the child's exec (or its
// end): vfork copies no address space, so the start costs the same whatever the launcher's size
// (a fork copied the page tables of every window's memory, tens to hundreds of milliseconds).
// Answers the pid, or the errno of the failed start.
Result<int, SpawnError> start_bound_child(const SpawnRequest& request, std::array<int, 3> stdio) {
  const ExecVectors vectors(request);
  const std::string program = request.program.string();
  const std::string working_dir = request.working_dir.string();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return SpawnError{errno, last_os_error_text()};
  const BoundStart start{program.c_str(),  vectors.argv(),
                         vectors.envp(),   working_dir.empty() ? nullptr : working_dir.c_str(),
                         request.detached, stdio,
                         ::getpid(),       report[1]};
  const pid_t pid = ::vfork();
  if (pid == 0) exec_bound_child(start);
  // The child shared this thread's errno, so it is read only where no child ran.
  const int vfork_error = pid < 0 ? errno : 0;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return SpawnError{vfork_error, os_error_text(vfork_error)};
  }
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == 0) return static_cast<int>(pid);  // the exec closed the pipe
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof child_error) child_error = EIO;
  return SpawnError{child_error, os_error_text(child_error)};
}

// The thread that starts every child bound to the launcher. It is never stopped, so it ends only
// with the process; it blocks every signal, which its children inherit until they exec.
class BindingThread {
 public:
  static BindingThread& instance() {
    static BindingThread* thread =
        new BindingThread;  // never destroyed: its thread runs to the end
    return *thread;
  }

  Result<int, SpawnError> start(const SpawnRequest& request, std::array<int, 3> stdio) {
    std::packaged_task<Result<int, SpawnError>()> job(
        [&request, stdio] { return start_bound_child(request, stdio); });
    auto started = job.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return started.get();
  }

 private:
  BindingThread() {
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    // A new thread takes the mask of the one that creates it.
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([this] { run(); }).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  [[noreturn]] void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<Result<int, SpawnError>()>> jobs_;
};

class PosixProcessControl final : public ProcessControl {
 public:
  Result<ChildProcess, SpawnError> spawn(const SpawnRequest& request) override {
    auto pid = spawn_process(request);
    if (!pid) return Failure{std::move(pid).error()};
    return ChildProcess(*pid, pidfd_open(*pid));
  }

  Result<ProcessWatch, std::string> open(int pid) override {
    const int fd = pid > 0 ? pidfd_open(pid) : -1;
    if (fd < 0) return Failure{pid > 0 ? last_os_error_text() : os_error_text(ESRCH)};
    return ProcessWatch(fd);
  }

  std::optional<std::filesystem::path> find_wine() override {
    if (auto configured = env_var("VELKARUNE_WINE"); configured && !configured->empty()) {
      if (is_executable_file(*configured)) return std::filesystem::path(*configured);
      return std::nullopt;
    }
    return find_program("wine");
  }
};

}  // namespace

ChildProcess::~ChildProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) {
  other.pid_ = 0;
  other.pidfd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    other.pid_ = 0;
    other.pidfd_ = -1;
  }
  return *this;
}

Result<ExitStatus, std::string> ChildProcess::wait() {
  if (pid_ <= 0) return Failure{os_error_text(ECHILD)};
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return Failure{last_os_error_text()};
  pid_ = 0;
  if (WIFSIGNALED(status)) return ExitStatus{false, WTERMSIG(status)};
  return ExitStatus{true, WEXITSTATUS(status)};
}

ProcessWatch::~ProcessWatch() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ProcessWatch::has_exited() const {
  pollfd p{pidfd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

std::shared_ptr<ProcessControl> make_posix_process_control() {
  return std::make_shared<PosixProcessControl>();
}

Result<int, SpawnError> spawn_process(const SpawnRequest& request, std::array<int, 3> stdio) {
  if (request.bound_to_launcher) return BindingThread::instance().start(request, stdio);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd) {
    if (stdio[fd] >= 0) posix_spawn_file_actions_adddup2(&actions, stdio[fd], fd);
  }
  if (!request.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, request.working_dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  const ExecVectors vectors(request);
  pid_t pid = 0;
  const int status =
      ::posix_spawn(&pid, request.program.c_str(), &actions, &attr, vectors.argv(), vectors.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (status != 0) return SpawnError{status, os_error_text(status)};
  return static_cast<int>(pid);
}

bool is_windows_program(const std::filesystem::path& path) {
  char magic[2] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

std::vector<std::string> split_windows_arguments(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (true) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
          // An even count leaves the quote for the next turn, which toggles quoting.
        } else {
          arg.append(slashes, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace velkarune::platform
