/*
 * Decides whether a start becomes the one running launcher or passes its arguments on to it.
 * claim_single_instance tries for a lock without blocking; the winner binds a Unix socket and
 * starts a listener thread, while a loser sends its encoded start over that socket, waits for the
 * acknowledgement, and tries both again after a pause if none came. The listener checks the peer's
 * user, decodes the message, acknowledges it and posts the handler to a GLib main context.
 * SingleInstance::State owns the lock, socket, pipe and thread, and its destructor stops the
 * thread before closing what the thread reads.
 */
#include "shell/single_instance.h"
#include "shell/single_instance_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <glib.h>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/main_context.h"
#include "core/os_error.h"
#include "core/paths.h"

namespace velkarune::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velkarune_launcher_lib::shell::single_instance";
constexpr std::string_view kAck = "ok\n";
// A hand-over is a few hundred bytes; anything far larger is not a launcher talking.
constexpr std::size_t kMaxMessage = 1 << 20;
// Applies to each single wait for readiness, not to a whole exchange.
constexpr int kIoTimeoutMs = 5000;
// A first instance that holds the lock but has not bound its socket yet is waited for.
constexpr int kHandOverAttempts = 50;
// Fifty attempts with this pause make about 5 seconds of sleeping, on top of the time the attempts
// themselves take.
constexpr auto kRetryPause = std::chrono::milliseconds(100);

std::string errno_text(std::string_view what) {
  return fmt::format("{}: {}", what, os_error_text(errno));
}

// Sole owner of one descriptor, closed on destruction or reset. Any negative value means there is
// none, so a failed ::socket or ::open can be wrapped first and tested afterwards.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The exchange runs before reset, so a self-move keeps the descriptor: 5 is taken out, -1 is
    // left behind, reset finds nothing to close and stores 5 again.
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Result<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // Uses >= because the terminating NUL must fit too: with Linux's 108-byte sun_path, the longest
  // path accepted is 107 bytes.
  if (text.size() >= sizeof address.sun_path) {
    return Failure{fmt::format("socket path too long: {}", text)};
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits until fd is ready for events; false on timeout or error.
bool wait_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int n = ::poll(&entry, 1, kIoTimeoutMs);
    if (n > 0) return true;
    // A signal restarts the wait with the full timeout; other errors and an expired wait end it.
    if (n == 0 || errno != EINTR) return false;
  }
}

// send may take only part of the data, so the sent prefix is dropped and the rest goes round
// again. MSG_NOSIGNAL turns a peer that hung up into an error return, where SIGPIPE would by
// default end the process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT)) return false;
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything up to the peer's end of stream; none on timeout, error or an oversized message.
std::optional<std::string> read_all(int fd, std::size_t limit) {
  std::string data;
  char buffer[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    // Checked after appending, so a message of exactly limit bytes passes. For the acknowledgement
    // the limit is 3: "ok\n" is read, a fourth byte makes the answer void.
    if (data.size() > limit) return std::nullopt;
  }
}

enum class HandOver { Done, NoAnswer };

// Sends one message to the first instance and waits for its answer. Every failure gives the same
// NoAnswer, since the caller reacts to each by pausing and starting over.
HandOver hand_over(const sockaddr_un& address, const std::string& message) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return HandOver::NoAnswer;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return HandOver::NoAnswer;
  }
  // Closing the sending side marks the end of the message. The listener's read_all returns data
  // only at end of stream, so without this both sides would wait until the timeout.
  if (!write_all(fd.get(), message) || ::shutdown(fd.get(), SHUT_WR) != 0)
    return HandOver::NoAnswer;
  auto ack = read_all(fd.get(), kAck.size());
  return ack && *ack == kAck ? HandOver::Done : HandOver::NoAnswer;
}

bool peer_is_this_user(int fd) {
  // The kernel recorded these credentials for the connection, so they do not depend on anything
  // the peer writes.
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

constexpr std::string_view kTokenField = "XDG_ACTIVATION_TOKEN=";
constexpr std::string_view kStartupIdField = "DESKTOP_STARTUP_ID=";

}  // namespace

Activation activation_from_environment() {
  Activation activation;
  if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN")) activation.xdg_token = token;
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) activation.startup_id = id;
  return activation;
}

// NUL can end each field because neither a C string from the environment, a path nor an argument
// can contain one. With a token "t", folder "/home" and argument "app", the result is
// "XDG_ACTIVATION_TOKEN=t\0/home\0app\0".
std::string encode_hand_over(const SecondStart& start) {
  std::string message;
  auto field = [&message](std::string_view text) {
    message += text;
    message += '\0';
  };
  if (!start.activation.xdg_token.empty())
    field(std::string(kTokenField) + start.activation.xdg_token);
  if (!start.activation.startup_id.empty())
    field(std::string(kStartupIdField) + start.activation.startup_id);
  // Written even when empty, because decode_hand_over finds the start of the arguments by this
  // field. It must be absolute or empty; a relative folder would be taken for an unknown field and
  // skipped.
  field(start.cwd);
  for (const std::string& arg : start.args) field(arg);
  return message;
}

std::optional<SecondStart> decode_hand_over(std::string_view message) {
  // The closing NUL shows that the last field is whole. It also means the find below always
  // succeeds, which keeps end + 1 within the message.
  if (message.empty() || message.back() != '\0') return std::nullopt;
  std::vector<std::string> parts;
  while (!message.empty()) {
    const std::size_t end = message.find('\0');
    parts.emplace_back(message.substr(0, end));
    message.remove_prefix(end + 1);
  }
  SecondStart start;
  auto part = parts.begin();
  // Fields before the folder: the folder is absolute (or empty when it could not be read).
  for (; part != parts.end() && !part->empty() && part->front() != '/'; ++part) {
    std::string_view text = *part;
    // A field with an unknown name is passed over without failing the message.
    if (text.starts_with(kTokenField))
      start.activation.xdg_token = text.substr(kTokenField.size());
    else if (text.starts_with(kStartupIdField))
      start.activation.startup_id = text.substr(kStartupIdField.size());
  }
  if (part == parts.end()) return std::nullopt;
  start.cwd = std::move(*part);
  // Everything after the folder is an argument, empty ones included; with nothing after it the
  // list is simply empty.
  start.args.assign(std::make_move_iterator(part + 1), std::make_move_iterator(parts.end()));
  return start;
}

// Shared by the claiming thread and the listener thread without a mutex: the fields the listener
// uses are set before it starts and are not released until it has been joined.
struct SingleInstance::State {
  Fd lock;
  Fd listener;
  Fd wake_read;
  Fd wake_write;
  fs::path socket_path;
  std::shared_ptr<const Handler> handler;
  GMainContext* context = nullptr;
  std::thread thread;

  // Also runs for a claim that failed halfway, so each part is released only if it was set up. The
  // listener blocks in poll without a timeout, and the byte in the pipe is what wakes it; a
  // connection being served is finished first, so join can take a while.
  ~State() {
    if (thread.joinable()) {
      const char stop = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_write.get(), &stop, 1);
      thread.join();
    }
    // The socket file goes while the lock is still held, so no new first instance loses its own.
    if (listener) ::unlink(socket_path.c_str());
    listener.reset();
    lock.reset();
    if (context) g_main_context_unref(context);
  }

  void deliver(SecondStart start) {
    // The posted call shares ownership of the handler, so a call still queued when State is
    // destroyed does not refer to freed memory.
    post_to_context(context, [handler = handler, start = std::move(start)]() mutable {
      if (*handler) (*handler)(std::move(start));
    });
  }

  void serve_one(int connection) {
    if (!peer_is_this_user(connection)) {
      log::warn(kTarget, "second start refused: the peer is another user");
      return;
    }
    auto message = read_all(connection, kMaxMessage);
    auto start = message ? decode_hand_over(*message) : std::nullopt;
    if (!start) {
      log::warn(kTarget, "second start ignored: unreadable hand-over");
      return;
    }
    // The answer goes out once the message is decoded, before the handler runs, so the other
    // process need not wait for the main context.
    write_all(connection, kAck);
    log::debug(kTarget, "second start handed over",
               {log::field("args", static_cast<std::int64_t>(start->args.size()))});
    deliver(std::move(*start));
  }

  // Serves connections one after another on its own thread, so a silent peer holds up later ones
  // until its wait times out.
  void listen_loop() {
    pollfd entries[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::error(kTarget, errno_text("single-instance listener stopped"));
        return;
      }
      // Looked at before the listener, so a stop request wins over a connection waiting at the
      // same moment.
      if (entries[1].revents != 0) return;
      if (entries[0].revents & POLLIN) {
        Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) serve_one(connection.get());
      }
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
SingleInstance::~SingleInstance() = default;
const fs::path& SingleInstance::socket_path() const { return state_->socket_path; }

namespace {

// folder itself, made 0700 when missing; anything already there that is not exactly a private
// folder of this user (a link, another owner, open permissions) is refused rather than trusted.
Result<fs::path, std::string> private_folder(const fs::path& folder) {
  // An existing entry is not an error yet; the checks below decide whether it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Failure{errno_text(fmt::format("cannot create {}", folder.string()))};
  }
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link is seen as a link and fails the folder
  // test.
  if (::lstat(folder.c_str(), &info) != 0) {
    return Failure{errno_text(fmt::format("cannot inspect {}", folder.string()))};
  }
  // The mask 077 covers all group and other permissions: 0700 leaves 0 and passes, 0750 leaves 050
  // and is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return Failure{fmt::format("refusing {}: not a private folder of this user", folder.string())};
  }
  return folder;
}

}  // namespace

Result<fs::path, std::string> single_instance_dir(const std::string& identifier) {
  if (auto runtime = user_runtime_dir()) return *runtime;
  // No runtime folder: a private folder of this user under /tmp.
  const fs::path shared = fmt::format("/tmp/{}-{}", identifier, ::getuid());
  auto in_tmp = private_folder(shared);
  if (in_tmp) return in_tmp;
  // /tmp is everyone's: another user may have made that name first. A folder only this user can
  // reach instead, so another user cannot keep the launcher from starting.
  const auto data = app_data_dir();
  // Without a data folder there is no second choice, so the refusal of the /tmp folder is what the
  // caller gets.
  if (!data) return in_tmp;
  const fs::path own = *data / "run";
  if (std::error_code ec = create_private_directories(own); ec) {
    return Failure{fmt::format("{}; cannot create {} either: {}", in_tmp.error(), own.string(),
                               os_error_text(ec))};
  }
  // Checked again because the folder may have existed before with another owner or wider
  // permissions.
  auto fallback = private_folder(own);
  if (!fallback) return Failure{fmt::format("{}; {}", in_tmp.error(), fallback.error())};
  log::warn(
      kTarget,
      "the single-instance folder under /tmp is not this user's: using one in the data folder",
      {log::field("refused", shared), log::field("reason", in_tmp.error()),
       log::field("folder", own)});
  return fallback;
}

Result<InstanceClaim, std::string> claim_single_instance(const std::vector<std::string>& args,
                                                         const std::string& cwd,
                                                         SingleInstance::Handler on_second_start,
                                                         const SingleInstanceOptions& options) {
  fs::path folder;
  if (options.runtime_dir) {
    folder = *options.runtime_dir;
  } else {
    auto resolved = single_instance_dir(options.identifier);
    if (!resolved) return Failure{std::move(resolved).error()};
    folder = std::move(*resolved);
  }
  const fs::path lock_path = folder / (options.identifier + ".lock");
  const fs::path socket_path = folder / (options.identifier + ".sock");
  // Built before any file is opened, so a path that is too long fails without leaving a lock file
  // behind.
  auto address = socket_address(socket_path);
  if (!address) return Failure{std::move(address).error()};
  const std::string message = encode_hand_over(SecondStart{args, cwd, options.activation});

  // Each pass tries for the lock again before connecting, so if the running instance ends in the
  // meantime, this start takes its place.
  for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
    // Close-on-exec: a game or agent started later must not keep the lock after the launcher ends.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return Failure{errno_text(fmt::format("cannot open {}", lock_path.string()))};
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto state = std::make_unique<SingleInstance::State>();
      // From here on State owns the lock, and an early return releases it through the destructor.
      state->lock = std::move(lock);
      state->socket_path = socket_path;
      // Holding the lock, any socket file is a crashed instance's leftover.
      if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        return Failure{errno_text(fmt::format("cannot replace {}", socket_path.string()))};
      }
      state->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!state->listener) return Failure{errno_text("cannot create the single-instance socket")};
      if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*address),
                 sizeof *address) != 0 ||
          ::listen(state->listener.get(), 16) != 0) {
        state->listener.reset();
        return Failure{errno_text(fmt::format("cannot listen on {}", socket_path.string()))};
      }
      ::chmod(socket_path.c_str(), 0600);
      int wake[2];
      if (::pipe2(wake, O_CLOEXEC) != 0) return Failure{errno_text("cannot create a pipe")};
      state->wake_read.reset(wake[0]);
      state->wake_write.reset(wake[1]);
      state->handler = std::make_shared<const SingleInstance::Handler>(std::move(on_second_start));
      // Both branches yield a reference that State must drop. The default is looked up here, on
      // the claiming thread, because the listener thread has a default of its own.
      state->context = options.context ? g_main_context_ref(options.context)
                                       : g_main_context_ref_thread_default();
      // The thread may keep this pointer: moving the unique_ptr into SingleInstance does not move
      // the State it points to.
      SingleInstance::State* raw = state.get();
      state->thread = std::thread([raw] { raw->listen_loop(); });
      log::debug(kTarget, "first instance", {log::field("socket", socket_path)});
      return InstanceClaim{std::make_unique<SingleInstance>(std::move(state))};
    }
    // EWOULDBLOCK means another start holds the lock, and EINTR says nothing about it, so both go
    // on to the hand-over. Anything else would not get better by retrying.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Failure{errno_text(fmt::format("cannot lock {}", lock_path.string()))};
    }
    lock.reset();
    if (hand_over(*address, message) == HandOver::Done) {
      log::info(kTarget, "handed the start over to the running instance");
      return InstanceClaim{HandedOver{}};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  return Failure{fmt::format("the running instance does not answer on {}", socket_path.string())};
}

}  // namespace velkarune::shell
