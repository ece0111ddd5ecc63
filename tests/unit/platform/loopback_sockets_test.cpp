// Who holds a loopback port, read from the kernel's socket tables, with sockets of the test's own.
#include "platform/loopback_sockets_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velkarune::platform {
namespace {

using Address = TcpSocketRow::Address;

// Feeds fixed table text to the parser, so address order, ports, states and inodes are checked
// without depending on the machine's real sockets.
TEST(LoopbackSockets, TableRowsOfBothFamilies) {
  // As the kernel prints them on a little-endian machine: the words of an address in memory order.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:41A0 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "4242 1 0 100 0 0 10 0\n"
      "   1: 0100007F:41A0 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 "
      "0 1 0 20 4 30 10 -1\n"
      "   2: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "99 1 0 100 0 0 10 0\n"
      "   3: 0101A8C0:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "7 1 0 100 0 0 10 0\n"
      "   4: garbage\n";
  // An IPv6 address is printed as four 32-bit words, each in memory order. FFFF0000 is therefore
  // the bytes 00 00 FF FF, which mark a mapped IPv4 address.
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:41A0 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 5151 1 0 100 0 0 10 0\n"
      "   1: 0000000000000000FFFF00000100007F:41A1 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 6161 1 0 100 0 0 10 0\n"
      "   2: 00000000000000000000000001000000:41A2 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 7171 1 0 100 0 0 10 0\n";

  // htonl leaves 1 unchanged only on a big-endian machine, where the same text would mean other
  // addresses.
  if (htonl(1) == 1) GTEST_SKIP() << "the sample rows are those of a little-endian machine";
  auto rows = parse_tcp_table(tcp, false);
  // The heading and the garbage line are dropped without spoiling the rows around them.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].local, Address::Loopback);
  // Ports are printed as ordinary hexadecimal numbers, not byte-swapped like the addresses: 41A0
  // is 16800.
  EXPECT_EQ(rows[0].local_port, 16800);
  // State 0A means listening and 01, in the next row, established.
  EXPECT_TRUE(rows[0].listening);
  EXPECT_EQ(rows[0].inode, 4242u);
  EXPECT_EQ(rows[1].remote, Address::Loopback);
  EXPECT_EQ(rows[1].remote_port, 54321);
  EXPECT_TRUE(rows[1].established);
  EXPECT_EQ(rows[1].inode, 0u);  // not accepted yet
  EXPECT_EQ(rows[2].local, Address::Wildcard);
  EXPECT_EQ(rows[3].local, Address::Elsewhere);  // 192.168.1.1

  auto rows6 = parse_tcp_table(tcp6, true);
  ASSERT_EQ(rows6.size(), 3u);
  EXPECT_EQ(rows6[0].local, Address::Wildcard);   // "::"
  EXPECT_EQ(rows6[1].local, Address::Loopback);   // "::ffff:127.0.0.1"
  EXPECT_EQ(rows6[2].local, Address::Elsewhere);  // "::1" is not 127.0.0.1
}

// The caller owns the returned descriptor and has to close it.
int loopback_socket(bool reuse) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return fd;
}

// Port 0 lets the kernel pick a free port, which is why the bound address is read back before
// returning.
std::uint16_t bind_loopback(int fd, std::uint16_t port = 0) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT, not ASSERT: a fatal assertion returns without a value and so does not compile in a
  // function that returns one.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // getsockname reads this as the buffer size and overwrites it with the size used.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(LoopbackSockets, OwnerOfTheListenerAndOfOneConnection) {
  const int server = loopback_socket(false);
  const std::uint16_t port = bind_loopback(server);
  const int me = static_cast<int>(::getpid());
  // The parent is a real process other than this one, so it serves as the wrong owner.
  const int someone_else = static_cast<int>(::getppid());

  // Bound only: not in the tables, but the port is held.
  EXPECT_EQ(loopback_listener_owner(port, me), ListenerOwner::None);
  // Only trying the port can show this state, since a socket that is bound but not listening has
  // no table row.
  EXPECT_TRUE(loopback_port_held(port));

  ASSERT_EQ(::listen(server, 4), 0);
  EXPECT_EQ(loopback_listener_owner(port, me), ListenerOwner::Process);
  EXPECT_EQ(loopback_listener_owner(port, someone_else), ListenerOwner::Other);

  const int client = loopback_socket(false);
  // Binding the client explicitly makes its port known before connecting; the pair of ports then
  // names this one connection.
  const std::uint16_t local_port = bind_loopback(client);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the handshake into the listen queue, so this returns before anyone calls
  // accept.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Waiting in the queue, then accepted: the server end is this process's either way.
  EXPECT_TRUE(loopback_connection_reaches(port, local_port, me));
  // Until accept, the server end has no inode of its own in the table, as in the sample row with
  // inode 0, yet the answer must already tell the two processes apart.
  EXPECT_FALSE(loopback_connection_reaches(port, local_port, someone_else));
  const int accepted = ::accept(server, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(loopback_connection_reaches(port, local_port, me));
  EXPECT_FALSE(loopback_connection_reaches(port, local_port, someone_else));
  // No connection uses this neighbouring port, so a match on the server port alone would wrongly
  // pass.
  EXPECT_FALSE(loopback_connection_reaches(port, static_cast<std::uint16_t>(local_port + 1), me));

  ::close(accepted);
  ::close(client);
  ::close(server);
  // The accepted end closed first, so the kernel may keep a row for this port for a while. It is
  // no longer a listening row and must not count as an owner.
  EXPECT_EQ(loopback_listener_owner(port, me), ListenerOwner::None);
}

TEST(LoopbackSockets, AFreePortIsNotHeld) {
  const int probe = loopback_socket(false);
  // The probe never connects, so closing it leaves no lingering connection on the port.
  const std::uint16_t port = bind_loopback(probe);
  ::close(probe);
  EXPECT_FALSE(loopback_port_held(port));
}

}  // namespace
}  // namespace velkarune::platform
