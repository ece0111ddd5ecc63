#pragma once
// The content server stand-in: a small HTTP/1.1 server on 127.0.0.1 (port chosen at run time unless
// given) serving the files below one folder, for the download tests, the benchmarks and the
// hand-started stand-in. It answers GET and HEAD with keep-alive, single byte ranges (206 with
// Content-Range, 416 when the range lies outside the file) and any number of connections at once,
// each on its own thread. Faults are scripted per path; the request and byte counts per path let a
// test see what was fetched.
//
//   ContentServer server(folder);                       // listening once constructed
//   server.set_rate(256 * 1024);                        // per connection, bytes per second
//   server.set_fault("Data/a.bin", {ContentFault::DropMidBody, .after_bytes = 1000, .times = 1});
//   ... server.base_url() + "Data/a.bin" ...
//   server.stats("Data/a.bin").requests;
//
// Paths are the request path without its leading "/", percent-decoded ("Data/a b.bin"); a path
// with a ".." component, a NUL or a backslash is answered 404.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velkarune::fakes {

enum class ContentFault {
  None,
  NotFound,     // 404 for the path although the file exists
  Reset,        // the connection is closed once the request is read, without an answer
  DropMidBody,  // the full length is announced, after_bytes of the body are sent, then the
                // connection closes
  WrongBytes,   // the right length, every byte changed
  Stall,        // the headers, then nothing until the server stops or the fault is cleared
};

struct FaultSpec {
  ContentFault kind = ContentFault::None;
  std::uint64_t after_bytes = 0;  // DropMidBody: body bytes sent before the drop
  int times = -1;  // requests that meet the fault before it clears itself; -1 for ever
};

struct PathStats {
  std::uint64_t requests = 0;  // requests for the path, faulted ones included
  std::uint64_t bytes = 0;     // body bytes sent for the path
  // The [first, last] byte range of each ranged request, in arrival order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

class ContentServer {
 public:
  // Listens on 127.0.0.1:port (0: a free port) and serves root. Throws std::runtime_error when the
  // socket cannot be bound.
  explicit ContentServer(std::filesystem::path root, std::uint16_t port = 0);
  ~ContentServer();
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  // Ends every connection and the listener; called by the destructor.
  void stop();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}/".
  std::string base_url() const;
  const std::filesystem::path& root() const { return root_; }

  // The send rate of each connection in bytes per second; 0 for no limit (the default). Applies
  // to bodies that start after the call.
  void set_rate(std::uint64_t bytes_per_second);

  void set_fault(const std::string& path, FaultSpec fault);
  void clear_fault(const std::string& path);
  void clear_faults();

  // While set, connections to the port are refused (the port stays bound but does not listen, so
  // nobody else can take it) and the open connections are closed. Returns once in effect.
  void set_refusing(bool refusing);

  PathStats stats(const std::string& path) const;
  std::map<std::string, PathStats> all_stats() const;
  std::uint64_t total_bytes() const;
  std::uint64_t total_requests() const;
  void reset_stats();

  std::size_t open_connections() const { return open_connections_.load(); }
  // The most connections that were open at one time since the start or the last reset_stats.
  std::size_t max_open_connections() const { return max_open_connections_.load(); }

 private:
  struct Connection;
  void accept_loop();
  void serve(std::shared_ptr<Connection> connection);
  void reap_finished();
  int make_socket(bool listening);

  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  int socket_fd_ = -1;  // the listener, or the bound socket that refuses while refusing_
  int wake_fd_ = -1;    // an eventfd that interrupts the accept loop's poll

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool refusing_ = false;
  bool refusing_applied_ = false;
  std::uint64_t rate_ = 0;
  std::map<std::string, FaultSpec> faults_;
  std::map<std::string, PathStats> stats_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> finished_threads_;

  std::atomic<std::size_t> open_connections_{0};
  std::atomic<std::size_t> max_open_connections_{0};
  std::thread accept_thread_;
};

}  // namespace velkarune::fakes
