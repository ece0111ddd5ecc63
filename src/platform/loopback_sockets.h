#pragma once
// Who is on the other end of a TCP port on 127.0.0.1. Any local user may bind a loopback port, so
// before a secret goes to a local server the caller checks that the socket belongs to the process
// it started. The kernel's socket tables (/proc/net/tcp, /proc/net/tcp6) give each socket's
// addresses, state and inode; /proc/<pid>/fd gives the inodes of the sockets a process holds.

#include <chrono>
#include <cstdint>
#include <optional>

namespace velkarune::platform {

enum class ListenerOwner {
  None,     // nothing listens there
  Process,  // the listener that takes a new connection belongs to the process
  Other,    // it belongs to someone else
};

// Who takes a connection made to 127.0.0.1:port now: a listener bound to 127.0.0.1 itself when
// there is one (the kernel prefers it), else one bound to the wildcard address.
ListenerOwner loopback_listener_owner(std::uint16_t port, int pid);

// True when the connection from 127.0.0.1:local_port to 127.0.0.1:port ends at the process: its
// server side is a socket the process holds, or it still waits in the queue of a listener that
// belongs to the process.
bool loopback_connection_reaches(std::uint16_t port, std::uint16_t local_port, int pid);

// True when some socket holds 127.0.0.1:port, even one only bound and not listening (which the
// socket tables do not list): a bind of our own with address reuse is refused.
bool loopback_port_held(std::uint16_t port);

// True when something accepts a TCP connection on 127.0.0.1 at the port within the limit.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds limit);

// A port of 127.0.0.1 that no socket holds now, as the kernel picks one; none when it cannot.
// Someone may take it before the caller binds it.
std::optional<std::uint16_t> free_loopback_port();

}  // namespace velkarune::platform
