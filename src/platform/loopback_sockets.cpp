/*
 * Loopback ports are judged here by two kinds of evidence. The ownership checks read the kernel's
 * socket tables, turn them into rows with parse_tcp_table and compare the inodes of the matching
 * rows with the socket links in a process's fd folder. The probes open a short-lived socket of
 * their own and go by the result of bind or connect. Nothing is kept between calls, so an answer
 * describes only the moment it was taken.
 */
#include "platform/loopback_sockets.h"
#include "platform/loopback_sockets_internal.h"
#include "platform/proc_files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

namespace velkarune::platform {

namespace {

namespace fs = std::filesystem;
using Address = TcpSocketRow::Address;

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// States are compared as text, so the case of the hex digits matters.
constexpr std::string_view kEstablishedState = "01";
constexpr std::string_view kListenState = "0A";

// The whole text must be hex digits: from_chars stops at the first other character, so "1F90x"
// fails the end check. Empty text and values above 32 bits fail through the error code.
bool parse_hex(std::string_view text, std::uint32_t& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// The tables print each 32-bit word of an address as the hex of its in-memory value, so the
// words compare against network-order constants on any byte order.
Address ipv4_kind(std::uint32_t word) {
  if (word == htonl(INADDR_LOOPBACK)) return Address::Loopback;
  if (word == htonl(INADDR_ANY)) return Address::Wildcard;
  return Address::Elsewhere;
}

// "0100007F:1F90" gives Loopback and 8080 on a little-endian machine. The port may already be
// written when false is returned, so the caller must drop the row.
bool parse_endpoint(std::string_view text, bool ipv6, Address& address, std::uint16_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = text.substr(0, colon);
  std::uint32_t port_value = 0;
  // The port is printed as a plain number, so it needs no byte swap, but its range must be checked
  // before it is narrowed to 16 bits.
  if (!parse_hex(text.substr(colon + 1), port_value) || port_value > 0xffff) return false;
  port = static_cast<std::uint16_t>(port_value);
  if (!ipv6) {
    std::uint32_t word = 0;
    if (host.size() != 8 || !parse_hex(host, word)) return false;
    address = ipv4_kind(word);
    return true;
  }
  if (host.size() != 32) return false;
  std::uint32_t words[4];
  for (int i = 0; i < 4; ++i) {
    if (!parse_hex(host.substr(static_cast<std::size_t>(i) * 8, 8), words[i])) return false;
  }
  if (words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0) {
    address = Address::Wildcard;  // "::", which also takes IPv4 unless the socket is IPv6-only
  } else if (words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff)) {
    // An IPv4 peer of a dual-stack socket shows up as ::ffff:a.b.c.d; its last word has the same
    // form as in the IPv4 table.
    address = ipv4_kind(words[3]);
  } else {
    address = Address::Elsewhere;
  }
  return true;
}

// Both tables are needed because an IPv6 socket can serve IPv4 connections. They are read one
// after the other, so they are not one atomic snapshot.
std::vector<TcpSocketRow> all_rows() {
  auto rows = parse_tcp_table(read_proc_file("/proc/net/tcp"), false);
  auto rows6 = parse_tcp_table(read_proc_file("/proc/net/tcp6"), true);
  rows.insert(rows.end(), rows6.begin(), rows6.end());
  return rows;
}

// A process that is gone, or whose fd folder may not be listed, gives an empty set, which the
// callers take as holding no socket.
std::set<std::uint64_t> socket_inodes_of(int pid) {
  std::set<std::uint64_t> inodes;
  if (pid <= 0) return inodes;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code link_error;
    const std::string target = fs::read_symlink(it->path(), link_error).string();
    // A descriptor can be closed between listing and reading its link, so a failed read skips that
    // entry only.
    if (link_error || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
    std::uint64_t inode = 0;
    // The prefix has eight characters: in "socket:[4711]" the digits run from index 8 up to the
    // bracket at index 12.
    const char* first = target.data() + 8;
    const char* last = target.data() + target.size() - 1;
    if (std::from_chars(first, last, inode).ptr == last) inodes.insert(inode);
  }
  return inodes;
}

ListenerOwner owner_among(const std::vector<TcpSocketRow>& rows, std::uint16_t port, int pid) {
  // A listener on 127.0.0.1 itself takes the connection before any wildcard one.
  std::vector<std::uint64_t> exact;
  std::vector<std::uint64_t> wildcard;
  for (const auto& row : rows) {
    if (!row.listening || row.local_port != port) continue;
    if (row.local == Address::Loopback) exact.push_back(row.inode);
    if (row.local == Address::Wildcard) wildcard.push_back(row.inode);
  }
  const auto& takers = exact.empty() ? wildcard : exact;
  // This must come before all_of, which is true for an empty range and would report Process with
  // no listener at all.
  if (takers.empty()) return ListenerOwner::None;
  const auto ours = socket_inodes_of(pid);
  // Several sockets can listen on one port through SO_REUSEPORT, and any of them may get the
  // connection, so a single foreign one makes the answer Other.
  const bool all_ours = std::all_of(takers.begin(), takers.end(),
                                    [&](std::uint64_t inode) { return ours.contains(inode); });
  return all_ours ? ListenerOwner::Process : ListenerOwner::Other;
}

}  // namespace

std::vector<TcpSocketRow> parse_tcp_table(std::string_view text, bool ipv6) {
  std::vector<TcpSocketRow> rows;
  bool header = true;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still parsed: it takes all the remaining text, and the
    // empty rest ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (std::exchange(header, false)) continue;
    // Fields: slot, local, remote, state, queues, timer, retransmits, uid, time-out, inode.
    std::vector<std::string_view> fields;
    // Runs of spaces count as one separator, and columns after the tenth are ignored.
    while (!line.empty() && fields.size() < 10) {
      const auto start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const auto stop = line.find(' ');
      fields.push_back(line.substr(0, stop));
      line = stop == std::string_view::npos ? std::string_view() : line.substr(stop);
    }
    if (fields.size() < 10) continue;
    TcpSocketRow row;
    if (!parse_endpoint(fields[1], ipv6, row.local, row.local_port)) continue;
    if (!parse_endpoint(fields[2], ipv6, row.remote, row.remote_port)) continue;
    row.listening = fields[3] == kListenState;
    row.established = fields[3] == kEstablishedState;
    // The inode is decimal, unlike the hex addresses, ports and state.
    if (std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), row.inode).ec !=
        std::errc())
      continue;
    rows.push_back(row);
  }
  return rows;
}

ListenerOwner loopback_listener_owner(std::uint16_t port, int pid) {
  return owner_among(all_rows(), port, pid);
}

bool loopback_connection_reaches(std::uint16_t port, std::uint16_t local_port, int pid) {
  const auto rows = all_rows();
  for (const auto& row : rows) {
    // This picks the server's side of the connection. With port 8080 and local_port 50000 it is
    // the row 8080 to 50000; the client's own row is the mirror image and does not match.
    if (!row.established || row.local != Address::Loopback || row.local_port != port ||
        row.remote != Address::Loopback || row.remote_port != local_port) {
      continue;
    }
    // Not accepted yet: it sits in the queue of the listener that takes connections now, since a
    // listener that closes drops its queue.
    if (row.inode == 0) return owner_among(rows, port, pid) == ListenerOwner::Process;
    // An accepted connection has an inode of its own, different from the listener's, so the holder
    // of that socket decides.
    return socket_inodes_of(pid).contains(row.inode);
  }
  return false;
}

bool loopback_port_held(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // False also covers a probe that could not be made, so it does not prove that the port is free.
  if (fd < 0) return false;
  // Without address reuse, old connections in TIME_WAIT could refuse the bind although no one
  // holds the port.
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address = loopback_address(port);
  const bool held =
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return held;
}

// The kernel completes the handshake from the listen queue, so true does not show that the server
// has called accept.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = loopback_address(port);
  bool accepted = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    accepted = true;
  } else if (errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    // poll also reports a refused connection as ready, so SO_ERROR has to tell success from
    // failure. A timeout or an interrupted wait counts as not accepted.
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      accepted = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return accepted;
}

std::optional<std::uint16_t> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Port 0 makes the kernel choose at bind; getsockname then reads the choice back. Closing the
  // socket frees the port for the caller.
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  std::optional<std::uint16_t> port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

}  // namespace velkarune::platform
