#include "platform/game_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/os_error.h"
#include "core/paths.h"
#include "platform/program_path.h"

extern char** environ;

namespace velkarune::platform {

namespace {

int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }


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

std::shared_ptr<ProcessControl> make_posix_process_control() { return std::make_shared<PosixProcessControl>(); }

Result<int, SpawnError> spawn_process(const SpawnRequest& request, std::array<int, 3> stdio) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd) {
    if (stdio[fd] >= 0) posix_spawn_file_actions_adddup2(&actions, stdio[fd], fd);
  }
  if (!request.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.working_dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> strings{request.program.string()};
  strings.insert(strings.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings = environment_with(request.environment);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int status = ::posix_spawn(&pid, request.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (status != 0) return SpawnError{status, os_error_text(status)};
  return static_cast<int>(pid);
}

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
