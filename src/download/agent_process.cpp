#include "download/agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string_view>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>

#include "core/os_error.h"
#include "platform/program_path.h"

extern char** environ;

namespace velkarune::download {

namespace {

namespace fs = std::filesystem;
using asio::experimental::as_tuple;
// Events travel in batches: all the lines of one read go together, so a burst of output costs one
// hand-off between threads, not one per line.
using Batch = std::vector<ProcessEvent>;
using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Batch)>;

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
    if (ended_) co_return std::nullopt;
    while (received_.empty()) {
      auto received = co_await watch_->channel.async_receive(as_tuple(asio::use_awaitable));
      if (std::get<0>(received)) co_return std::nullopt;  // cancelled: nothing more comes
      for (ProcessEvent& event : std::get<1>(received)) received_.push_back(std::move(event));
    }
    ProcessEvent event = std::move(received_.front());
    received_.pop_front();
    ended_ = event.kind == ProcessEvent::Kind::Terminated;
    co_return event;
  }

 private:
  std::shared_ptr<Watch> watch_;
  std::deque<ProcessEvent> received_;  // the rest of the last batch
  bool ended_ = false;
};

Task<void> send(Watch& watch, Batch batch) {
  auto sent = co_await watch.channel.async_send(asio::error_code(), std::move(batch), as_tuple(asio::use_awaitable));
  (void)sent;  // a closed channel has no reader left
}

Task<void> send(Watch& watch, ProcessEvent event) {
  Batch batch;
  batch.push_back(std::move(event));
  co_await send(watch, std::move(batch));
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
  // The channel stays open: closing it would drop what its buffer still holds (this very event,
  // when the reader is behind), and the reader stops at this event anyway.
  co_await send(*watch, std::move(ended));
}

Task<void> read_lines(std::shared_ptr<Watch> watch, int fd, ProcessEvent::Kind kind) {
  asio::posix::stream_descriptor stream(watch->runtime.worker_executor(), fd);
  std::string pending;
  char buffer[4096];
  for (;;) {
    auto [error, count] = co_await stream.async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
    pending.append(buffer, count);
    Batch lines;
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      std::string line = pending.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ProcessEvent& event = lines.emplace_back();
      event.kind = kind;
      event.text = std::move(line);
    }
    pending.erase(0, start);
    if (!lines.empty()) co_await send(*watch, std::move(lines));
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

}  // namespace

Result<fs::path, std::string> resolve_program(const std::string& program) {
  if (program.empty()) return Failure{std::string("no agent program configured")};
  if (auto found = platform::find_program(program)) return *found;
  return Failure{program + " not found on PATH"};
}

Result<StartedProcess, platform::SpawnError> start_process(Runtime& runtime, const fs::path& program,
                                                           const std::vector<std::string>& args) {
  auto failure = [] { return platform::SpawnError{errno, last_os_error_text()}; };
  const int no_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (no_input < 0) return failure();
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    auto error = failure();
    for (int fd : {no_input, out[0], out[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return error;
  }
  // Bound to the launcher: an agent left running after a kill or a crash would keep downloading
  // and keep its port, with nothing left to end it once the session's runtime folder is gone.
  auto spawned = platform::spawn_process(
      platform::SpawnRequest{.program = program, .args = args, .bound_to_launcher = true}, {no_input, out[1], err[1]});
  for (int fd : {no_input, out[1], err[1]}) ::close(fd);
  if (!spawned) {
    ::close(out[0]);
    ::close(err[0]);
    return Failure{std::move(spawned).error()};
  }
  const int pid = *spawned;

  auto watch = std::make_shared<Watch>(runtime, pid);
  runtime.spawn(read_lines(watch, out[0], ProcessEvent::Kind::Stdout), "agent stdout");
  runtime.spawn(read_lines(watch, err[0], ProcessEvent::Kind::Stderr), "agent stderr");
  return StartedProcess{std::make_shared<ProcessHandle>(pid, watch->ended), std::make_shared<ChannelEvents>(watch)};
}

}  // namespace velkarune::download
