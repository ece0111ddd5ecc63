// What the player is told when a download fails for a reason of the machine or of the server: the
// agent's own numbering of a full disk, and the cause it printed for a try where its status says
// only "No URI available." (a certificate that does not verify, a handshake the line cut, an HTTP
// 403 or 429).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "download/store.h"
#include "integration/download_engine/engine_world.h"
#include "support/log_records.h"
#include "support/nginx_server.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;

// This process runs in a mount namespace of its own, entered before any thread starts (the
// namespace belongs to the thread, and the agent is started from a worker): a file system a test
// mounts is the agent's too, and goes away with the process. 0, or the errno of the failure.
const int kPrivateMounts = [] {
  if (::unshare(CLONE_NEWNS) != 0) return errno;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  return 0;
}();

std::string last_error(AgentWorld& world, std::uint32_t game_id) {
  auto last = last_progress(world, game_id);
  return last && (*last)["error"].is_string() ? (*last)["error"].get<std::string>() : std::string();
}

// A listener on 127.0.0.1 that reads the client's first handshake bytes and resets the connection,
// as a flaky line cuts a TLS handshake.
class HandshakeResetServer {
 public:
  HandshakeResetServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error(std::string("handshake-reset listener: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HandshakeResetServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string base_url() const { return fmt::format("https://127.0.0.1:{}/", port_); }
  int resets() const { return resets_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      pollfd hello{connection, POLLIN, 0};
      char bytes[4096];
      if (::poll(&hello, 1, 5000) > 0) (void)::recv(connection, bytes, sizeof bytes, 0);
      const linger reset{1, 0};  // close now, with a reset instead of an orderly end
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(connection);
      ++resets_;
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<int> resets_ = 0;
  std::thread thread_;
};

using FailureCauses = EngineTest;

TEST_F(FailureCauses, AFullDiskIsToldAsAFullDiskAndNotTriedAgain) {
  ASSERT_EQ(kPrivateMounts, 0)
      << "no mount namespace of this test's own: " << std::strerror(kPrivateMounts)
      << " (the test mounts a tmpfs and needs CAP_SYS_ADMIN, as root in CI)";
  fs::create_directories(folder);
  ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k"), 0)
      << "cannot mount a tmpfs: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder};

  log::Capture capture;
  const auto game = make_game({{"Data/big.MPQ", 3'000'000}});
  GameServer content(game);
  ASSERT_TRUE(start(3, game, content).ok);
  ASSERT_TRUE(
      eventually([&] { return last_state_is(world, 3, "failed"); }, std::chrono::seconds(60)));
  const std::string error = last_error(world, 3);
  EXPECT_TRUE(error.starts_with("download.error.disk_full|raw=")) << error;
  EXPECT_EQ(count_messages(capture, "per-file retry queued"), 0u);
  // The row stays: once there is room, a resume goes on.
  EXPECT_EQ(download::load_pending_downloads(world.app().stores)->size(), 1u);
}

TEST_F(FailureCauses, TheCauseTheAgentPrintedReplacesNoUriAvailable) {
  const auto game = make_game({{"Wow.exe", 50'000}});
  TempDir root;
  write_text(root / "Wow.exe", game[0].bytes);
  NginxServer tls({.tls = true, .root = root.path()});
  HandshakeResetServer cut;
  NginxServer plain(
      {.root = root.path(),
       .locations =
           "    location /refused/ { return 403; }\n    location /throttled/ { return 429; }"});
  struct Case {
    const char* name;
    std::string base_url;
    std::string error_start;
    std::size_t retries;
  };
  const Case cases[] = {
      // Not tried again: a wrong clock or a proxy does not mend itself. At most one retry, when
      // the status overtook the agent's lines on their way to the launcher.
      {"certificate", tls.base_url(), "download.error.certificate|raw=SSL/TLS handshake failure",
       1},
      // A handshake the line cut is a network fault: tried again, and told as one. The agent words
      // the cut as a failed handshake or as a reset connection, by where its reply read stood.
      {"handshake reset", cut.base_url(), "download.error.network|raw=", 3},
      {"403", plain.base_url() + "refused/",
       "download.error.auth|raw=The response status is not successful. status=403", 0},
      {"429", plain.base_url() + "throttled/",
       "download.error.rate_limited|raw=The response status is not successful. status=429", 3},
  };
  world.config().agent_max_tries = 1;
  std::uint32_t game_id = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    ASSERT_TRUE(world
                    .call("start_install", start_args(game_id, games.path() / c.name,
                                                      manifest_json(game), {c.base_url}))
                    .ok);
    ASSERT_TRUE(eventually([&] { return last_state_is(world, game_id, "failed"); },
                           std::chrono::seconds(60)));
    const std::string error = last_error(world, game_id);
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    EXPECT_EQ(error.find("No URI available"), std::string::npos) << error;
    if (c.retries == 3) {
      EXPECT_EQ(count_messages(capture, "per-file retry queued"), 3u);
    } else {
      EXPECT_LE(count_messages(capture, "per-file retry queued"), c.retries);
    }
    // The failed download keeps its row; forget it so the next case may start.
    ASSERT_TRUE(world.call("cancel_install", {{"gameId", game_id}}).ok);
    ++game_id;
  }
}

}  // namespace
}  // namespace velkarune::testing
