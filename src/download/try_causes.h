#pragma once
// The causes of the agent's failed tries, read from its console output. The status of a file whose
// every address failed keeps only the last try's number and "No URI available."; what went wrong
// (a certificate that does not verify, a refused connection, an HTTP 429) is only printed, one
// block per abandoned address:
//
//   12/17 00:42:08 [ERROR] CUID#10 - Download aborted. URI=https://host/Data/file.bin
//   Exception: [AbstractCommand.cc:351] errorCode=1 URI=https://host/Data/file.bin
//     -> [SocketCore.cc:1018] errorCode=1 SSL/TLS handshake failure: ...
//
// The last "Exception:" or "->" line of a block is the innermost cause. Colour codes are ignored.
// Lines arrive from the output capture and are asked for by the monitor: thread-safe. Before each
// answer the capture reads what the agent has written so far, so a cause printed before the status
// that reports the failure is never missed for being still in the pipe.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkarune::download {

struct TryCause {
  std::int64_t number = 0;  // the agent's error number (its exit-status numbering)
  std::string message;      // without the connection's "CUID#n - " prefix
  bool operator==(const TryCause&) const = default;
};

class TryCauses {
 public:
  // Causes kept at most; the oldest go first. Files fail a few at a time, and each failure takes
  // its own.
  static constexpr std::size_t kKept = 256;

  // One line of the agent's standard output, without its line feed.
  void take_line(std::string_view line);

  // The latest cause printed for any of these addresses; every cause kept for them goes with it,
  // so a later failure of the same file is not told an old cause.
  std::optional<TryCause> take(const std::vector<std::string>& addresses);

  // How take has the capture read the agent's latest output; replaced at each start of the agent.
  // It may call take_line, and must not call take.
  void set_catch_up(std::function<void()> catch_up);

 private:
  std::mutex catch_up_mutex_;
  std::function<void()> catch_up_;
  struct Entry {
    std::string address;
    TryCause cause;
    std::uint64_t sequence = 0;
  };

  std::mutex mutex_;
  std::string block_address_;         // the address of the block being read; empty outside one
  std::uint64_t block_sequence_ = 0;  // its entry, once the block has given a cause
  std::uint64_t next_sequence_ = 1;
  std::deque<Entry> entries_;  // oldest first
};

}  // namespace velkarune::download
