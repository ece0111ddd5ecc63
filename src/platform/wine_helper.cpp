/*
 * Writes launch options into a Wine prefix by running a helper program under Wine and talking to
 * it over pipes. prepare() can start the helper early; write() starts it if that has not happened,
 * sends one request of hex-coded lines, waits for the helper to end within a time limit and turns
 * the first line of its answer into success or a LaunchOptionsFailure. A helper serves a single
 * request: write() takes it out of the writer and exchange() reaps it, while the destructor ends
 * one that was not used. The functions at the end locate the prefix and the helper.
 */
#include "platform/wine_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/logging.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "platform/game_process.h"
#include "platform/hex_text.h"

namespace velkarune::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::platform::wine_helper";
// The report keeps its first bytes, because only its first line is read; the diagnostics keep
// their last bytes, because only their last line is quoted.
constexpr std::size_t kReportLimit = 4096;
constexpr std::size_t kDiagnosticsLimit = 8192;

using Step = LaunchOptionsFailure::Step;

Failure<LaunchOptionsFailure> unavailable(std::string text) {
  return Failure{LaunchOptionsFailure{.step = Step::Unavailable, .text = std::move(text)}};
}

// Hex keeps blanks and line ends inside a value from splitting the request's words and lines: "a
// b" becomes 612062.
std::string hex_of(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// An error, such as a folder that may not be searched, counts as "no file" instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Sole owner of a descriptor, with -1 for none. It can be moved but not copied, so a descriptor is
// closed once, and a moved-from object closes nothing.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  FileDescriptor read, write;
};

// Close-on-exec keeps these ends out of other programs the launcher starts; a stray copy of the
// input's write end would keep the helper from seeing the end of its input.
Result<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Failure{last_os_error_text()};
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Writes what the pipe takes now; a helper that went away gives EPIPE, never a SIGPIPE for the
// launcher.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Blocked for this thread only. The signal that a failed write raises stays pending and is taken
  // off below, before the old mask returns; otherwise it would be delivered at that moment.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const ssize_t written = ::write(fd, data, size);
  const int saved = errno;
  if (written < 0 && saved == EPIPE) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The calls after the write may change errno, and exchange() decides by it whether to go on
  // sending.
  errno = saved;
  return written;
}

// Appends what fd has now; false at its end.
bool drain(int fd, std::string& into, std::size_t limit, bool keep_tail) {
  char buffer[4096];
  for (;;) {
    // Needs a non-blocking descriptor, as start() sets up; otherwise this loop would wait for more
    // data instead of returning true.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      // Reading goes on past the limit so that the helper does not stall on a full pipe. With a
      // limit of 8192 and the tail kept, 9000 bytes lose their first 808.
      if (into.size() > limit)
        into.erase(keep_tail ? 0 : limit, keep_tail ? into.size() - limit : std::string::npos);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Trailing line ends and blanks are dropped first, so "a\nb\n" gives "b" and a text of nothing
// else gives an empty string.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  const auto start = text.find_last_of('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

std::optional<std::string> text_of_hex(std::string_view hex) {
  auto bytes = from_hex(hex);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::uint32_t> number_of(std::string_view text) {
  // Ten digits are enough for 4294967295, the largest value accepted, and cannot overflow the
  // 64-bit sum; 4294967296 passes here and is refused after the loop.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The comparison includes the end of the line, so an empty last field still counts as a word: "a
  // " gives "a" and "". The report reader relies on exact word counts.
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// "Access denied. (os error 5)", the form of every system text the pages read.
std::string system_text(std::string_view hex_message, std::uint32_t code) {
  auto message = text_of_hex(hex_message).value_or("");
  if (message.empty()) message = "unknown error";
  return fmt::format("{} (os error {})", message, code);
}

// What exchange() collected. A missing status means that the helper was not seen to end by itself,
// and write() then ignores the report.
struct Outcome {
  std::string report;
  std::string diagnostics;
  std::optional<ExitStatus> status;  // none: killed at the time limit
};

// A helper under way: its pid, the launcher's ends of its three pipes and its pidfd.
struct RunningHelper {
  pid_t pid = -1;
  FileDescriptor input, output, errors, pidfd;
};

// The helper's request for these options (the protocol of wine_helper.c).
std::string wine_helper_request(const LaunchOptionsRequest& request) {
  // Reserved whole, so it never grows and leaves a freed copy of the secret behind.
  std::size_t size =
      64 + 2 * (request.key_path.size() + request.description.size() + request.entropy.size());
  for (const auto& option : request.values)
    size += 16 + 2 * (option.name.size() + option.data.size());
  // The reserve covers the worst case: the fixed words and line ends take 31 of the 64 bytes, an
  // option line at most 10 of its 16, and hex doubles each value.
  std::string body;
  body.reserve(size);
  body += fmt::format("key {}\ndescription {}\nentropy {}\n", hex_of(request.key_path),
                      hex_of(request.description), to_hex(request.entropy));
  for (const auto& option : request.values) {
    const bool secret = option.kind == LaunchOption::Kind::Protected;
    // Appended in place: no temporary copy of the secret is left unwiped.
    std::string data = hex_of(option.data);
    body.append(secret ? "protect " : "text ")
        .append(hex_of(option.name))
        .append(" ")
        .append(data)
        .append("\n");
    // This string is a second copy of the value in hex, so it is wiped before its memory is
    // released.
    OPENSSL_cleanse(data.data(), data.size());
  }
  body += "end\n";
  return body;
}

// The helper's report line turned into the outcome; an unreadable line is Unavailable.
Result<void, LaunchOptionsFailure> read_wine_helper_report(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line == "ok") return {};
  const auto words = words_of(line);
  // The answer to every line that does not fit the protocol exactly, quoting the line for the log
  // or the user.
  const auto unreadable = [&] {
    return unavailable(fmt::format("the Wine helper answered an unreadable report: {}", line));
  };
  if (words.size() < 2 || words[0] != "error") return unreadable();
  if (words[1] == "request") {
    // "error request " is 14 characters long, so the rest is the helper's own reason. The minimum
    // covers a line that ends right after "request", where substr would throw.
    return unavailable(fmt::format("the Wine helper refused its request: {}",
                                   line.substr(std::min(line.size(), std::size_t{14}))));
  }
  if (words[1] == "protect" && words.size() == 3) {
    auto code = number_of(words[2]);
    if (!code) return unreadable();
    // This report carries only a code, so no text is filled in: "error protect 5" gives code 5.
    return Failure{LaunchOptionsFailure{.step = Step::Protect, .code = code}};
  }
  if (words[1] == "create_key" && words.size() == 4) {
    auto code = number_of(words[2]);
    if (!code || !from_hex(words[3])) return unreadable();
    return Failure{LaunchOptionsFailure{
        .step = Step::CreateKey, .code = code, .text = system_text(words[3], *code)}};
  }
  if (words[1] == "set_value" && words.size() == 5) {
    // The name comes back in hex: a report of "error set_value 6162 5" followed by the hex message
    // names the value "ab" with code 5.
    auto name = text_of_hex(words[2]);
    auto code = number_of(words[3]);
    if (!name || !code || !from_hex(words[4])) return unreadable();
    return Failure{LaunchOptionsFailure{.step = Step::SetValue,
                                        .value_name = *name,
                                        .code = code,
                                        .text = system_text(words[4], *code)}};
  }
  return unreadable();
}

// Holds at most one waiting helper, or the reason why its start failed. Nothing here locks, so
// calls on one writer must not overlap.
class WineLaunchOptionsWriter final : public LaunchOptionsWriter {
 public:
  explicit WineLaunchOptionsWriter(WineHelperRun run) : run_(std::move(run)) {}

  // A helper started for a write that never came (the ticket request failed) reads the end of its
  // input before any request, so it writes nothing; it is ended and reaped here.
  ~WineLaunchOptionsWriter() override {
    if (!started_) return;
    started_->input.reset();
    ::kill(started_->pid, SIGKILL);
    int status = 0;
    while (::waitpid(started_->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Wine's own start takes most of a helper's run, so it overlaps the caller's wait for the secret.
  void prepare() override {
    // Repeated calls do nothing while a helper waits or a start error is still unreported. A
    // missing helper file is left for write() to report.
    if (started_ || start_error_ || !is_file(run_.helper)) return;
    auto started = start();
    if (started)
      started_ = std::move(*started);
    else
      start_error_ = std::move(started).error();
  }

  Result<void, LaunchOptionsFailure> write(const LaunchOptionsRequest& request) override {
    if (!started_ && !is_file(run_.helper)) {
      return unavailable(fmt::format("the Wine helper {} is missing", run_.helper.string()));
    }
    prepare();
    if (!started_) {
      // Taking the error out also clears it, so the next write() tries a new start instead of
      // repeating an old failure.
      return unavailable(fmt::format("the Wine helper could not run: {}",
                                     *std::exchange(start_error_, std::nullopt)));
    }
    std::string body = wine_helper_request(request);
    log::info(kTarget, "writing launch options through the Wine helper",
              {log::field("wine", run_.wine), log::field("prefix", run_.prefix),
               log::field("helper", run_.helper)});
    RunningHelper helper = std::move(*started_);
    // The pid stays in the moved-from object. Unless it is dropped here, the destructor would kill
    // and wait for a process that exchange() has already reaped.
    started_.reset();
    Outcome outcome = exchange(helper, body);
    // Wiped before any of the returns below, so a failed exchange leaves no request text behind
    // either.
    OPENSSL_cleanse(body.data(), body.size());
    if (!outcome.status) {
      return unavailable(
          fmt::format("the Wine helper gave no report within {} s",
                      std::chrono::duration_cast<std::chrono::seconds>(run_.limit).count()));
    }
    // Only a line closed by its line end counts as a report, so one cut off in the middle is not
    // interpreted. A complete line is used whatever the exit status says.
    const auto newline = outcome.report.find('\n');
    if (newline == std::string::npos) {
      std::string text = fmt::format("the Wine helper ended without a report ({})",
                                     exit_status_text(*outcome.status));
      if (auto said = last_line(outcome.diagnostics); !said.empty()) text += ": " + said;
      return unavailable(std::move(text));
    }
    return read_wine_helper_report(std::string_view(outcome.report).substr(0, newline));
  }

 private:
  // Starts the helper under Wine; it waits on its standard input for the request.
  Result<RunningHelper, std::string> start() {
    auto input = make_pipe();
    auto output = make_pipe();
    auto errors = make_pipe();
    // Pipes that were made are closed by their owners when one of the others failed.
    if (!input) return Failure{input.error()};
    if (!output) return Failure{output.error()};
    if (!errors) return Failure{errors.error()};

    auto spawned =
        spawn_process(SpawnRequest{run_.wine,
                                   {run_.helper.string()},
                                   run_.helper.parent_path(),
                                   false,
                                   {"WINEPREFIX=" + run_.prefix.string(), "WINEDEBUG=-all"}},
                      {input->read.get(), output->write.get(), errors->write.get()});
    if (!spawned)
      return Failure{fmt::format("spawn {}: {}", run_.wine.string(), spawned.error().text)};
    // Only the launcher's ends move into the result. The helper's ends close when this function
    // returns, which lets the launcher see the end of the output once no other process holds it.
    RunningHelper helper;
    helper.pid = *spawned;
    helper.input = std::move(input->write);
    helper.output = std::move(output->read);
    helper.errors = std::move(errors->read);
    // Where the system gives no pidfd this holds -1, which poll skips; exchange() then takes the
    // end of both output pipes as the end of the helper.
    helper.pidfd = FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, helper.pid, 0)));
    for (int fd : {helper.input.get(), helper.output.get(), helper.errors.get()}) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return helper;
  }

  // Hands the helper the body on its standard input and collects its answer.
  Outcome exchange(RunningHelper& helper, const std::string& body) {
    Outcome outcome;
    std::size_t sent = 0;
    bool output_open = true, errors_open = true, ended = false;
    // One deadline covers sending, answering and ending together. Time that passed since prepare()
    // started the helper is not counted.
    const auto deadline = std::chrono::steady_clock::now() + run_.limit;
    while (!ended) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // poll skips negative descriptors, which is how finished channels drop out. A pipe at its
      // end would otherwise report a hang-up at once each time and turn the loop into a busy one.
      pollfd fds[4] = {{helper.input.get(), POLLOUT, 0},
                       {output_open ? helper.output.get() : -1, POLLIN, 0},
                       {errors_open ? helper.errors.get() : -1, POLLIN, 0},
                       {helper.pidfd.get(), POLLIN, 0}};
      // Waits for the time left but at most a second: 400 ms left waits up to 400 ms, 30000 ms
      // waits up to 1000 and loops. The cap also keeps the value within an int.
      const int ready = ::poll(fds, 4, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno != EINTR) break;
      if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
        const ssize_t n =
            write_without_sigpipe(helper.input.get(), body.data() + sent, body.size() - sent);
        // The pipe may take only part of the body; the next round goes on from this offset.
        if (n > 0) sent += static_cast<std::size_t>(n);
        // Once sent, or once the helper stopped reading, its input ends.
        if (sent == body.size() || (n < 0 && errno != EAGAIN && errno != EINTR))
          helper.input.reset();
      }
      if (output_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        output_open = drain(helper.output.get(), outcome.report, kReportLimit, false);
      }
      if (errors_open && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        errors_open = drain(helper.errors.get(), outcome.diagnostics, kDiagnosticsLimit, true);
      }
      // The helper's own end counts, not its pipes': Wine's server may keep inherited ends open.
      ended = (fds[3].revents & POLLIN) || (helper.pidfd.get() < 0 && !output_open && !errors_open);
    }
    // Reached at the deadline or when poll failed. Without the kill, the wait below could last as
    // long as the helper does.
    if (!ended) ::kill(helper.pid, SIGKILL);
    int status = 0;
    while (::waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Picks up what the helper wrote just before it ended. The descriptors do not block, so this
    // returns even while another process holds the pipe open.
    if (output_open) drain(helper.output.get(), outcome.report, kReportLimit, false);
    if (errors_open) drain(helper.errors.get(), outcome.diagnostics, kDiagnosticsLimit, true);
    if (ended) {
      // The flag tells a normal exit from a signal: exit code 1 gives {true, 1}, signal 9 gives
      // {false, 9}.
      outcome.status = WIFSIGNALED(status) ? ExitStatus{false, WTERMSIG(status)}
                                           : ExitStatus{true, WEXITSTATUS(status)};
    }
    return outcome;
  }

  WineHelperRun run_;
  std::optional<RunningHelper> started_;
  std::optional<std::string> start_error_;
};

}  // namespace

// An empty variable counts as unset. With HOME as /root and no WINEPREFIX the result is
// /root/.wine; whether the folder exists is not checked.
std::optional<fs::path> wine_prefix() {
  if (auto prefix = env_var("WINEPREFIX"); prefix && !prefix->empty()) return fs::path(*prefix);
  if (auto home = env_var("HOME"); home && !home->empty()) return fs::path(*home) / ".wine";
  return std::nullopt;
}

std::optional<fs::path> find_wine_helper() {
  if (auto configured = env_var("VELKARUNE_WINE_HELPER"); configured && !configured->empty()) {
    // A configured path is final: when it names no file the result is none, and the places below
    // are not tried.
    return is_file(*configured) ? std::optional(fs::path(*configured)) : std::nullopt;
  }
  std::error_code ec;
  // The link gives the path of the running executable, so the search does not depend on the
  // current folder or on how the launcher was called.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && is_file(self.parent_path() / kWineHelperName))
    return self.parent_path() / kWineHelperName;
#ifdef VELKARUNE_BUILT_WINE_HELPER
  // Tried last, so a helper next to the executable wins over the path fixed at build time.
  if (is_file(VELKARUNE_BUILT_WINE_HELPER)) return fs::path(VELKARUNE_BUILT_WINE_HELPER);
#endif
  return std::nullopt;
}

// Starts nothing yet; the helper runs from the first prepare() or write().
std::shared_ptr<LaunchOptionsWriter> make_wine_launch_options_writer(WineHelperRun run) {
  return std::make_shared<WineLaunchOptionsWriter>(std::move(run));
}

}  // namespace velkarune::platform
