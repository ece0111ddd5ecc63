#include "download/agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include <asio/post.hpp>

#include "core/os_error.h"
#include "platform/program_path.h"

extern char** environ;

namespace velkarune::download {

namespace {

namespace fs = std::filesystem;

// The pause between the first byte that wakes the reader and the read of what has gathered.
constexpr std::chrono::milliseconds kGather{50};
// How often the reader looks at the runtime's stop while the process is silent.
constexpr int kStopCheckMs = 250;
constexpr std::size_t kReadSize = 64 * 1024;

}  // namespace

struct ProcessOutput::State {
  struct Stream {
    int fd = -1;
    ProcessEvent::Kind kind = ProcessEvent::Kind::Stdout;
    std::string pending;  // the start of a line not yet ended
    bool open = true;
  };

  State(Runtime& rt, int child, int out_fd, int err_fd, std::shared_ptr<std::atomic<bool>> end_flag)
      : runtime(rt), pid(child), ended(std::move(end_flag)) {
    streams[0].fd = out_fd;
    streams[0].kind = ProcessEvent::Kind::Stdout;
    streams[1].fd = err_fd;
    streams[1].kind = ProcessEvent::Kind::Stderr;
  }
  ~State() {
    for (Stream& stream : streams) ::close(stream.fd);
  }

  Runtime& runtime;
  const int pid;
  std::shared_ptr<std::atomic<bool>> ended;
  std::mutex mutex;  // one reader at a time, so lines keep their order
  ProcessSink sink;
  Stream streams[2];

  bool any_open() const { return streams[0].open || streams[1].open; }

  // Under mutex: every byte the stream holds now, as lines; its end closes it.
  void read_available(Stream& stream) {
    char buffer[kReadSize];
    while (stream.open) {
      const ssize_t count = ::read(stream.fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (count <= 0) {
        if (count < 0) {
          ProcessEvent failure;
          failure.kind = ProcessEvent::Kind::Error;
          failure.text = os_error_text(errno);
          sink(failure);
        }
        stream.open = false;
        if (!stream.pending.empty()) {
          ProcessEvent last;
          last.kind = stream.kind;
          last.text = std::move(stream.pending);
          stream.pending.clear();
          sink(last);
        }
        return;
      }
      stream.pending.append(buffer, static_cast<std::size_t>(count));
      std::size_t start = 0;
      ProcessEvent event;
      event.kind = stream.kind;
      for (auto end = stream.pending.find('\n'); end != std::string::npos;
           end = stream.pending.find('\n', start)) {
        event.text.assign(stream.pending, start, end - start);
        start = end + 1;
        if (!event.text.empty() && event.text.back() == '\r') event.text.pop_back();
        sink(event);
      }
      stream.pending.erase(0, start);
    }
  }

  void catch_up() {
    std::lock_guard lock(mutex);
    if (!sink) return;
    for (Stream& stream : streams) read_available(stream);
  }

  // The reading thread's work: wait for output, let it gather, read it; at the end of both
  // streams, the end of the process.
  void read_until_end(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd watched[2];
      nfds_t count = 0;
      {
        std::lock_guard lock(mutex);
        for (const Stream& stream : streams) {
          if (stream.open) watched[count++] = pollfd{stream.fd, POLLIN, 0};
        }
      }
      if (count == 0) break;
      const int ready = ::poll(watched, count, kStopCheckMs);
      if (ready <= 0) continue;  // silent, or interrupted: look at the stop again
      std::this_thread::sleep_for(kGather);
      catch_up();
    }
    if (stop.stop_requested()) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
    ended->store(true);
    ProcessEvent end;
    end.kind = ProcessEvent::Kind::Terminated;
    if (status != -1 && WIFEXITED(status)) end.code = WEXITSTATUS(status);
    if (status != -1 && WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    std::lock_guard lock(mutex);
    sink(end);
  }
};

void ProcessOutput::deliver_to(ProcessSink sink) {
  {
    std::lock_guard lock(state_->mutex);
    state_->sink = std::move(sink);
  }
  asio::post(state_->runtime.blocking_executor(),
             [self = shared_from_this(), stop = state_->runtime.stop_token()] {
               self->state_->read_until_end(stop);
             });
}

void ProcessOutput::catch_up() { state_->catch_up(); }

Result<fs::path, std::string> resolve_program(const std::string& program) {
  if (program.empty()) return Failure{std::string("no agent program configured")};
  if (auto found = platform::find_program(program)) return *found;
  return Failure{program + " not found on PATH"};
}

Result<StartedProcess, platform::SpawnError> start_process(Runtime& runtime,
                                                           const fs::path& program,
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
      platform::SpawnRequest{.program = program, .args = args, .bound_to_launcher = true},
      {no_input, out[1], err[1]});
  for (int fd : {no_input, out[1], err[1]}) ::close(fd);
  if (!spawned) {
    ::close(out[0]);
    ::close(err[0]);
    return Failure{std::move(spawned).error()};
  }
  const int pid = *spawned;

  for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto state = std::make_shared<ProcessOutput::State>(runtime, pid, out[0], err[0], ended);
  return StartedProcess{std::make_shared<ProcessHandle>(pid, ended),
                        std::make_shared<ProcessOutput>(std::move(state))};
}

}  // namespace velkarune::download
