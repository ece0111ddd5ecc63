#pragma once
// The steps behind platform/loopback_sockets.h, for platform/loopback_sockets.cpp and its tests
// only; other modules use platform/loopback_sockets.h.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/loopback_sockets.h"

namespace velkarune::platform {

// One row of a kernel socket table, as far as the checks of loopback_sockets.h need it.
struct TcpSocketRow {
  enum class Address { Loopback, Wildcard, Elsewhere };
  Address local = Address::Elsewhere;
  std::uint16_t local_port = 0;
  Address remote = Address::Elsewhere;
  std::uint16_t remote_port = 0;
  bool listening = false;
  bool established = false;
  std::uint64_t inode = 0;  // 0 for a connection not yet accepted
};

// The rows of /proc/net/tcp or /proc/net/tcp6 text; IPv4-mapped IPv6 addresses count as IPv4.
std::vector<TcpSocketRow> parse_tcp_table(std::string_view text, bool ipv6);

}  // namespace velkarune::platform
