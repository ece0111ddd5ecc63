// The reachability probe against listeners of the test's own on 127.0.0.1: any answer is reached,
// and each way of failing gets its class.

#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "system/diagnostics_internal.h"

namespace velkarune::system {
namespace {

// A TCP socket bound to a free loopback port; listening when asked.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // sin_port stays 0 from the braces, which tells bind to pick any free port; the number is only
    // known afterwards, from getsockname.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // getsockname reads length as the room it may fill, so it must start at the size of address
    // and not at 0.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (listening) EXPECT_EQ(::listen(fd_, 8), 0);
  }
  ~LoopbackSocket() { close(); }
  // May run early, in the middle of a test, and again from the destructor. The -1 makes the second
  // run do nothing; without it a descriptor number that the process has since reused could be
  // closed.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

 private:
  int fd_;
  int port_ = 0;
};

// rfind from position 0 can only match at the very start, so this is a prefix test. An empty
// optional gives false, which lets the tests pass reach.error unchecked.
bool starts_with(const std::optional<std::string>& text, std::string_view prefix) {
  return text && text->rfind(prefix, 0) == 0;
}

TEST(ApiReachProbe, AnyStatusCountsAsReached) {
  for (int status : {200, 404, 500}) {
    httplib::Server server;
    // Handled ends the request before routing. This server has no routes, so the chosen status is
    // what goes out, whatever path or method the probe uses.
    server.set_pre_routing_handler([status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      return httplib::Server::HandlerResponse::Handled;
    });
    // Binding on this thread gives the port before the server thread starts, so the address can be
    // built without handing it across threads.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    const ApiReach reach = probe_api_reach_blocking(fmt::format("http://127.0.0.1:{}/", port));
    // listen_after_bind returns only once the server is stopped, so stop has to come before join.
    server.stop();
    thread.join();
    EXPECT_TRUE(reach.ok) << status << " " << reach.error.value_or("");
    EXPECT_TRUE(reach.latency_ms.has_value());
    EXPECT_FALSE(reach.error.has_value());
  }
}

TEST(ApiReachProbe, ARefusedConnectionIsAConnectFailure) {
  // Binding and then closing yields a port that was free a moment ago and has no listener, so the
  // kernel refuses the connection at once. The url can be built before or after, as close leaves
  // port_ alone.
  LoopbackSocket closed(false);
  const std::string url = closed.url();
  closed.close();
  const ApiReach reach = probe_api_reach_blocking(url);
  EXPECT_FALSE(reach.ok);
  EXPECT_FALSE(reach.latency_ms.has_value());
  EXPECT_TRUE(starts_with(
      reach.error, fmt::format("connect / DNS fail: error sending request for url ({}): ", url)))
      << reach.error.value_or("");
}

TEST(ApiReachProbe, AHostThatNeverAnswersTimesOut) {
  // The kernel completes the connection from the backlog; nobody ever reads or answers.
  LoopbackSocket silent(true);
  // The connect succeeds here, so it is the wait for an answer that has to run out; a limit of 300
  // ms keeps the test short.
  const ApiReach reach = probe_api_reach_blocking(silent.url(), std::chrono::milliseconds(300));
  EXPECT_FALSE(reach.ok);
  EXPECT_TRUE(starts_with(reach.error, "timeout: ")) << reach.error.value_or("");
}

TEST(ApiReachProbe, AConnectionClosedBeforeTheAnswerIsARequestError) {
  LoopbackSocket closing(true);
  // The probe blocks the test's thread, so another thread has to accept. Only the accepted
  // connection is closed: the probe has connected by then and loses the line while waiting for its
  // answer.
  std::thread closer([&] {
    const int client = ::accept(closing.fd(), nullptr, nullptr);
    if (client >= 0) ::close(client);
  });
  const ApiReach reach = probe_api_reach_blocking(closing.url());
  closer.join();
  EXPECT_FALSE(reach.ok);
  EXPECT_TRUE(starts_with(reach.error, "request error: ")) << reach.error.value_or("");
}

TEST(ApiReachProbe, AnUnusableAddressIsAnError) {
  // The first text has no scheme at all, the second is a well-formed URL of a scheme other than
  // HTTP. The prefix must stand at the very start, so "request error: " would not pass for "error:
  // ".
  for (const char* url : {"not a url", "ftp://127.0.0.1/"}) {
    const ApiReach reach = probe_api_reach_blocking(url);
    EXPECT_FALSE(reach.ok);
    EXPECT_TRUE(starts_with(reach.error, "error: ")) << url << " " << reach.error.value_or("");
  }
}

}  // namespace
}  // namespace velkarune::system
