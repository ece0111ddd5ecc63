/*
 * Serves files over HTTP/1.1 on the loopback address for tests, with faults, a rate limit and
 * request counts that can be set or read while it runs. One thread accepts connections, and one
 * thread per connection answers its requests in turn. Settings, statistics and the connection list
 * are shared under mutex_; changed_ wakes waiting threads, and an eventfd wakes the accept thread
 * out of poll. stop() ends the accept thread first, then the connections.
 */
#include "content_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace velkarune::fakes {

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kPlainChunk = 256 * 1024;
constexpr std::size_t kSendfileChunk = 4 * 1024 * 1024;
constexpr unsigned char kWrongByteMask = 0x5a;

// A write to a socket the client closed raises SIGPIPE; the server's threads keep it blocked so the
// write fails with EPIPE instead (a pending thread-directed signal dies with its thread).
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The served path of a request target, or none when it is not a plain relative path.
std::optional<std::string> served_path(std::string_view target) {
  if (auto query = target.find('?'); query != std::string_view::npos)
    target = target.substr(0, query);
  if (target.empty() || target.front() != '/') return std::nullopt;
  target.remove_prefix(1);
  std::string path;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%') {
      // Both digits have to be there: "%4" at the end is refused, "%41" gives "A".
      if (i + 2 >= target.size()) return std::nullopt;
      const int high = hex_value(target[i + 1]);
      const int low = hex_value(target[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      path.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      path.push_back(target[i]);
    }
  }
  if (path.empty() || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
    return std::nullopt;
  // The parts are checked after decoding, so "%2e%2e/x" is refused like "../x". The loop runs
  // while start <= size, which makes a trailing slash yield an empty last part: "a/" has the parts
  // "a" and "", and is refused.
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = std::string_view(path).substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  return path;
}

struct Request {
  std::string method;
  std::string target;
  bool keep_alive = true;
  std::optional<std::string> range;
};

// Parses the head of one request (without the blank line); none when it is malformed.
std::optional<Request> parse_request(std::string_view head) {
  Request request;
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  const std::string_view version = line.substr(second + 1);
  // HTTP/1.1 keeps the connection by default and other versions do not; a Connection header below
  // can turn either round.
  request.keep_alive = version == "HTTP/1.1";
  std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view header = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(trim(header.substr(0, colon)));
    const std::string_view value = trim(header.substr(colon + 1));
    if (name == "connection") {
      const std::string v = lower(value);
      if (v == "close") request.keep_alive = false;
      if (v == "keep-alive") request.keep_alive = true;
    } else if (name == "range") {
      request.range = std::string(value);
    }
  }
  return request;
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

enum class RangeAnswer { Whole, Partial, Unsatisfiable };

// "bytes=a-b", "bytes=a-", "bytes=-n"; a header that is not one plain range is ignored.
RangeAnswer read_range(const std::optional<std::string>& header, std::uint64_t size,
                       ByteRange& range) {
  // For a file of 1000 bytes, "bytes=-200" gives 800-999, "bytes=900-5000" is cut to 900-999, and
  // "bytes=1000-" is unsatisfiable. "bytes=5-2" and lists with a comma are ignored, and the whole
  // file is sent.
  if (!header) return RangeAnswer::Whole;
  std::string_view value = trim(*header);
  if (!value.starts_with("bytes=")) return RangeAnswer::Whole;
  value.remove_prefix(6);
  if (value.find(',') != std::string_view::npos) return RangeAnswer::Whole;
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::Whole;
  auto number = [](std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    out = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  const std::string_view from = trim(value.substr(0, dash));
  const std::string_view to = trim(value.substr(dash + 1));
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (from.empty()) {
    if (!number(to, b)) return RangeAnswer::Whole;
    // A suffix of zero bytes, or an empty file, has no last bytes to give; the test also keeps
    // size - 1 from wrapping below zero.
    if (b == 0 || size == 0) return RangeAnswer::Unsatisfiable;
    range = {size - std::min(b, size), size - 1};
    return RangeAnswer::Partial;
  }
  if (!number(from, a)) return RangeAnswer::Whole;
  if (a >= size) return RangeAnswer::Unsatisfiable;
  if (to.empty()) {
    b = size - 1;
  } else {
    if (!number(to, b) || b < a) return RangeAnswer::Whole;
    b = std::min(b, size - 1);
  }
  range = {a, b};
  return RangeAnswer::Partial;
}

// Owns a descriptor and closes it once; copying is off because two owners would close the same
// number twice.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Shared by the server's list and the serving thread, so it lives until both have let go. done is
// set at the end of the thread's work, under the mutex, and tells reap_finished that the thread is
// about to end and can be joined.
struct ContentServer::Connection {
  int fd = -1;  // closed and set to -1 under the server's mutex
  std::thread thread;
  std::atomic<bool> done{false};
};

ContentServer::ContentServer(std::filesystem::path root, std::uint16_t port)
    : root_(std::move(root)), port_(port) {
  socket_fd_ = make_socket(true);
  if (socket_fd_ < 0)
    throw std::runtime_error(
        fmt::format("content server: cannot listen on port {}: {}", port, std::strerror(errno)));
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  accept_thread_ = std::thread([this] { accept_loop(); });
}

ContentServer::~ContentServer() { stop(); }

int ContentServer::make_socket(bool listening) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listening && ::listen(fd, 512) != 0)) {
    // close may change errno, which the constructor puts into its message.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  // With port 0 the system picks one; storing it lets base_url name it and lets a later socket
  // bind the same port.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  return fd;
}

std::string ContentServer::base_url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

void ContentServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    changed_.notify_all();
  }
  // The count stays in the eventfd until it is read, so the wake is not lost if the accept thread
  // has yet to reach poll.
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // Once this thread has ended, no connection can be added and socket_fd_ is no longer polled, so
  // the list taken below is complete.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::shared_ptr<Connection>> connections;
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) {
      // Shutdown makes a blocked receive or send return; the descriptor is left for its own thread
      // to close.
      if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    }
    connections.swap(connections_);
    finished.swap(finished_threads_);
  }
  // Joined without the mutex, as a serving thread needs it in finish to close its connection.
  for (auto& connection : connections) {
    if (connection->thread.joinable()) connection->thread.join();
  }
  for (auto& thread : finished) thread.join();
  if (socket_fd_ >= 0) ::close(socket_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  socket_fd_ = wake_fd_ = -1;
}

void ContentServer::set_rate(std::uint64_t bytes_per_second) {
  std::lock_guard lock(mutex_);
  // Read once per request, so a response under way keeps the rate it began with.
  rate_ = bytes_per_second;
}

void ContentServer::set_fault(const std::string& path, FaultSpec fault) {
  std::lock_guard lock(mutex_);
  faults_[path] = fault;
  changed_.notify_all();
}

void ContentServer::clear_fault(const std::string& path) {
  std::lock_guard lock(mutex_);
  faults_.erase(path);
  changed_.notify_all();
}

void ContentServer::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  changed_.notify_all();
}

void ContentServer::set_refusing(bool refusing) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  refusing_ = refusing;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // Returns only when the accept thread has swapped the socket, so the caller can rely on the new
  // state at once; stopping ends the wait too.
  changed_.wait(lock, [&] { return stopping_ || refusing_applied_ == refusing_; });
}

PathStats ContentServer::stats(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = stats_.find(path);
  return it == stats_.end() ? PathStats{} : it->second;
}

std::map<std::string, PathStats> ContentServer::all_stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::uint64_t ContentServer::total_bytes() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& [path, stats] : stats_) total += stats.bytes;
  return total;
}

std::uint64_t ContentServer::total_requests() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& [path, stats] : stats_) total += stats.requests;
  return total;
}

void ContentServer::reset_stats() {
  std::lock_guard lock(mutex_);
  stats_.clear();
  // Starts again from the connections open now, not from zero, as those still count towards the
  // peak.
  max_open_connections_ = open_connections_.load();
}

// Call with mutex_ held. Threads whose connection is done are moved aside and joined in a batch
// once more than 64 have gathered. Joining under the mutex does not deadlock, because done is set
// inside finish, the last place where a serving thread takes the mutex.
void ContentServer::reap_finished() {
  auto it = std::partition(connections_.begin(), connections_.end(),
                           [](const auto& c) { return !c->done.load(); });
  for (auto finished = it; finished != connections_.end(); ++finished)
    finished_threads_.push_back(std::move((*finished)->thread));
  connections_.erase(it, connections_.end());
  if (finished_threads_.size() > 64) {
    for (auto& thread : finished_threads_) thread.join();
    finished_threads_.clear();
  }
}

void ContentServer::accept_loop() {
  block_sigpipe();
  for (;;) {
    bool listening = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (refusing_ != refusing_applied_) {
        ::close(socket_fd_);
        // While refusing, the new socket is bound but does not listen: clients are turned away,
        // yet the port stays taken for the return to service. Connections already open are shut
        // down as well.
        socket_fd_ = make_socket(!refusing_);
        if (refusing_) {
          for (auto& connection : connections_) {
            if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
          }
        }
        refusing_applied_ = refusing_;
        changed_.notify_all();
      }
      listening = !refusing_applied_ && socket_fd_ >= 0;
    }
    // poll skips a negative descriptor, so while refusing only the wake descriptor is watched.
    pollfd polls[2] = {{wake_fd_, POLLIN, 0}, {listening ? socket_fd_ : -1, POLLIN, 0}};
    if (::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polls[0].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
      continue;
    }
    if (!(polls[1].revents & POLLIN)) continue;
    const int fd = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    reap_finished();
    const std::size_t open = ++open_connections_;
    std::size_t seen = max_open_connections_.load();
    while (open > seen && !max_open_connections_.compare_exchange_weak(seen, open)) {
    }
    connections_.push_back(connection);
    // The thread is stored while the mutex is held; finish needs the same mutex, so done cannot be
    // seen before the handle is in place.
    connection->thread = std::thread([this, connection] { serve(connection); });
  }
}

void ContentServer::serve(std::shared_ptr<Connection> connection) {
  block_sigpipe();
  const int fd = connection->fd;
  // Each way out of serve goes through here. Closing the descriptor and setting it to -1 happen
  // together under the mutex, so stop() and the refusing step cannot shut down a number that the
  // system has since given to another socket. With reset, a zero linger time makes close send a
  // TCP reset instead of an orderly end.
  auto finish = [&](bool reset) {
    std::lock_guard lock(mutex_);
    if (reset) {
      const linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(fd);
    connection->fd = -1;
    --open_connections_;
    connection->done = true;
  };

  std::string buffer;
  char chunk[16 * 1024];
  for (;;) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Tested before each receive, so a head without an end is given up at most one 16 KiB chunk
      // past the limit.
      if (buffer.size() > kMaxHeaderBytes) return finish(false);
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        return finish(false);
      }
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    const auto request = parse_request(std::string_view(buffer).substr(0, head_end));
    // Bytes past the blank line stay in the buffer: they are read as the next request on the same
    // connection.
    buffer.erase(0, head_end + 4);
    if (!request) return finish(false);

    const auto path = served_path(request->target);
    // Statistics and faults share this key: "/a/b.bin?x=1" counts as "a/b.bin", and a refused
    // target counts under its raw text.
    const std::string key = path.value_or(request->target);
    FaultSpec fault;
    std::uint64_t rate = 0;
    {
      std::lock_guard lock(mutex_);
      ++stats_[key].requests;
      if (auto it = faults_.find(key); it != faults_.end()) {
        // The fault is copied before it is used up. With times at 2 it strikes two requests and is
        // then erased; with 0 it stays until cleared.
        fault = it->second;
        if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
      }
      rate = rate_;
    }
    if (fault.kind == ContentFault::Reset) return finish(true);

    // HEAD gets the same head, with the length of the body it leaves out. False means that a send
    // failed.
    auto answer_status = [&](const char* status) {
      const std::string body = fmt::format("{}\n", status);
      const std::string head =
          fmt::format("HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n{}\r\n",
                      status, body.size(), request->keep_alive ? "" : "Connection: close\r\n");
      return send_all(fd, head.data(), head.size()) &&
             (request->method == "HEAD" || send_all(fd, body.data(), body.size()));
    };

    if (request->method != "GET" && request->method != "HEAD") {
      if (!answer_status("405 Method Not Allowed") || !request->keep_alive) return finish(false);
      continue;
    }
    std::optional<FileHandle> file;
    struct stat metadata {};
    if (path && fault.kind != ContentFault::NotFound) {
      const int file_fd = ::open((root_ / *path).c_str(), O_RDONLY | O_CLOEXEC);
      if (file_fd >= 0) {
        file.emplace(file_fd);
        if (::fstat(file_fd, &metadata) != 0 || !S_ISREG(metadata.st_mode)) file.reset();
      }
    }
    if (!file) {
      if (!answer_status("404 Not Found") || !request->keep_alive) return finish(false);
      continue;
    }

    const auto size = static_cast<std::uint64_t>(metadata.st_size);
    ByteRange range{0, size == 0 ? 0 : size - 1};
    const RangeAnswer kind = read_range(request->range, size, range);
    if (kind == RangeAnswer::Unsatisfiable) {
      const std::string head = fmt::format(
          "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{}\r\nContent-Length: "
          "0\r\n{}\r\n",
          size, request->keep_alive ? "" : "Connection: close\r\n");
      if (!send_all(fd, head.data(), head.size()) || !request->keep_alive) return finish(false);
      continue;
    }
    // An empty file has no last byte, so its length is set apart: the range 0-0 would otherwise
    // count as one byte.
    const std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
    std::string head;
    if (kind == RangeAnswer::Partial) {
      head = fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {}-{}/{}\r\n",
                         range.first, range.last, size);
      std::lock_guard lock(mutex_);
      stats_[key].ranges.emplace_back(range.first, range.last);
    } else {
      head = "HTTP/1.1 200 OK\r\n";
    }
    head += fmt::format(
        "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: "
        "{}\r\n{}\r\n",
        length, request->keep_alive ? "" : "Connection: close\r\n");
    if (!send_all(fd, head.data(), head.size())) return finish(false);
    if (request->method == "HEAD") {
      if (!request->keep_alive) return finish(false);
      continue;
    }

    // The head has gone out by now, so the client waits for a body that does not come. The wait
    // ends when the fault is cleared or replaced by another kind, or when the server refuses or
    // stops; then the connection closes.
    if (fault.kind == ContentFault::Stall) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        auto it = faults_.find(key);
        return stopping_ || refusing_ || it == faults_.end() ||
               it->second.kind != ContentFault::Stall;
      });
      lock.unlock();
      return finish(false);
    }

    // The head has announced the full length, so a body cut at after_bytes ends short: with 1000
    // announced and after_bytes at 300, the client gets 300 bytes and then a close.
    const std::uint64_t to_send =
        fault.kind == ContentFault::DropMidBody ? std::min(fault.after_bytes, length) : length;
    std::uint64_t sent = 0;
    const auto started = std::chrono::steady_clock::now();
    auto count = [&](std::uint64_t bytes) {
      std::lock_guard lock(mutex_);
      stats_[key].bytes += bytes;
    };
    bool healthy = true;
    // sendfile moves the bytes within the kernel, where they can be neither altered nor paced, so
    // it serves only the plain case. It advances offset by itself.
    if (rate == 0 && fault.kind == ContentFault::None) {
      off_t offset = static_cast<off_t>(range.first);
      while (sent < to_send) {
        const ssize_t moved = ::sendfile(fd, file->get(), &offset,
                                         std::min<std::uint64_t>(to_send - sent, kSendfileChunk));
        if (moved <= 0) {
          if (moved < 0 && errno == EINTR) continue;
          healthy = false;
          break;
        }
        sent += static_cast<std::uint64_t>(moved);
        count(static_cast<std::uint64_t>(moved));
      }
    } else {
      // About a twentieth of a second of data per piece: 50,000 bytes at 1,000,000 bytes a second,
      // and the lower bound of 512 at 5,000.
      const std::size_t piece =
          rate == 0
              ? kPlainChunk
              : static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 20, 512, kPlainChunk));
      std::vector<char> bytes(piece);
      while (sent < to_send) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece, to_send - sent));
        const ssize_t got =
            ::pread(file->get(), bytes.data(), want, static_cast<off_t>(range.first + sent));
        if (got <= 0) {
          healthy = false;
          break;
        }
        if (fault.kind == ContentFault::WrongBytes) {
          for (ssize_t i = 0; i < got; ++i)
            bytes[static_cast<std::size_t>(i)] ^= static_cast<char>(kWrongByteMask);
        }
        if (!send_all(fd, bytes.data(), static_cast<std::size_t>(got))) {
          healthy = false;
          break;
        }
        sent += static_cast<std::uint64_t>(got);
        count(static_cast<std::uint64_t>(got));
        if (rate != 0) {
          // The due time is counted from the start of the body, not from the last piece, so delays
          // do not add up: 500,000 bytes at 1,000,000 a second are due after half a second.
          const auto due =
              started +
              std::chrono::nanoseconds(static_cast<std::int64_t>(
                  static_cast<long double>(sent) * 1e9L / static_cast<long double>(rate)));
          std::unique_lock lock(mutex_);
          // Waiting on changed_ instead of sleeping lets stop() break in.
          if (changed_.wait_until(lock, due, [&] { return stopping_; })) {
            healthy = false;
            break;
          }
        }
      }
    }
    // After a body shorter than announced the connection has to close, or the client would take
    // the next head for the missing bytes.
    if (!healthy || fault.kind == ContentFault::DropMidBody || !request->keep_alive)
      return finish(false);
  }
}

}  // namespace velkarune::fakes
