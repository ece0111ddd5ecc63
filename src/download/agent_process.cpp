#include "download/agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>

#include "core/os_error.h"

extern char** environ;

namespace velkarune::download {

namespace {

namespace fs = std::filesystem;
using asio::experimental::as_tuple;
using Channel = asio::experimental::concurrent_channel<void(asio::error_code, ProcessEvent)>;

constexpr std::size_t kChannelCapacity = 64;

struct Watch {
  Watch(Runtime& rt, int child) : runtime(rt), channel(rt.worker_executor(), kChannelCapacity), pid(child) {}
  Runtime& runtime;
  Channel channel;
  int pid;
  std::atomic<int> open_streams{2};
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

class ChannelEvents final : public ProcessEvents {
 public:
  explicit ChannelEvents(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
  Task<std::optional<ProcessEvent>> next() override {
    auto received = co_await watch_->channel.async_receive(as_tuple(asio::use_awaitable));
    if (std::get<0>(received)) co_return std::nullopt;  // closed: the stream has ended
    co_return std::move(std::get<1>(received));
  }

 private:
  std::shared_ptr<Watch> watch_;
};

Task<void> send(Watch& watch, ProcessEvent event) {
  auto sent = co_await watch.channel.async_send(asio::error_code(), std::move(event), as_tuple(asio::use_awaitable));
  (void)sent;  // a closed channel has no reader left
}

// The end of the process once both its streams are closed.
Task<void> finish(std::shared_ptr<Watch> watch) {
  const int pid = watch->pid;
  auto wait_for_end = [pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return st;
  };
  const int status = co_await watch->runtime.run_blocking(std::move(wait_for_end));
  watch->ended->store(true);
  ProcessEvent ended;
  ended.kind = ProcessEvent::Kind::Terminated;
  if (status != -1 && WIFEXITED(status)) ended.code = WEXITSTATUS(status);
  if (status != -1 && WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  co_await send(*watch, std::move(ended));
  watch->channel.close();
}

Task<void> read_lines(std::shared_ptr<Watch> watch, int fd, ProcessEvent::Kind kind) {
  asio::posix::stream_descriptor stream(watch->runtime.worker_executor(), fd);
  std::string pending;
  char buffer[4096];
  for (;;) {
    auto [error, count] = co_await stream.async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
    pending.append(buffer, count);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ProcessEvent event;
      event.kind = kind;
      event.text = std::move(line);
      co_await send(*watch, std::move(event));
    }
    if (error) {
      if (error != asio::error::eof) {
        ProcessEvent failure;
        failure.kind = ProcessEvent::Kind::Error;
        failure.text = os_error_text(error.value());
        co_await send(*watch, std::move(failure));
      }
      break;
    }
  }
  if (!pending.empty()) {
    ProcessEvent last;
    last.kind = kind;
    last.text = std::move(pending);
    co_await send(*watch, std::move(last));
  }
  if (--watch->open_streams == 0) co_await finish(watch);
}

struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnParts() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

Result<fs::path, std::string> resolve_program(const std::string& program) {
  if (program.empty()) return Failure{std::string("no agent program configured: not found")};
  if (program.find('/') != std::string::npos) return fs::path(program);
  const char* path_variable = std::getenv("PATH");
  std::string_view search = path_variable && *path_variable ? path_variable : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = search.find(':');
    std::string_view dir = search.substr(0, colon);
    fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / program;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return Failure{program + " not found on PATH"};
}

Result<StartedProcess, std::string> start_process(Runtime& runtime, const fs::path& program,
                                                  const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Failure{last_os_error_text()};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    std::string text = last_os_error_text();
    ::close(out[0]);
    ::close(out[1]);
    return Failure{std::move(text)};
  }

  SpawnParts parts;
  posix_spawn_file_actions_addopen(&parts.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&parts.actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&parts.actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&parts.actions, 3);
  // The runtime's threads block every signal; the agent must not inherit that, nor our handlers.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&parts.attributes, &empty);
  posix_spawnattr_setsigdefault(&parts.attributes, &defaults);
  posix_spawnattr_setflags(&parts.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_storage;
  argv_storage.push_back(program.string());
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, program.c_str(), &parts.actions, &parts.attributes, argv.data(), environ);
  ::close(out[1]);
  ::close(err[1]);
  if (failed != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return Failure{os_error_text(failed)};
  }

  auto watch = std::make_shared<Watch>(runtime, pid);
  runtime.spawn(read_lines(watch, out[0], ProcessEvent::Kind::Stdout), "agent stdout");
  runtime.spawn(read_lines(watch, err[0], ProcessEvent::Kind::Stderr), "agent stderr");
  return StartedProcess{std::make_shared<ProcessHandle>(pid, watch->ended), std::make_shared<ChannelEvents>(watch)};
}

}  // namespace velkarune::download
