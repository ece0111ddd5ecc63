// The download service with the real aria2c, and with a fake agent for the faults that a real one
// cannot show: a program that never answers, one that ends at once.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include <httplib.h>

#include "agent_world.h"
#include "content_server.h"
#include "download/agent_client.h"
#include "download/respawn.h"
#include "download/service_internal.h"
#include "download/store.h"
#include "platform/loopback_sockets.h"
#include "platform/proc_files.h"
#include "platform/program_path.h"
#include "support/log_records.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;
using download::agent_records;

bool any_record_mentions(const log::Capture& capture, std::string_view text) {
  for (const log::Record& record : capture.records()) {
    if (record.message.find(text) != std::string::npos) return true;
    for (const log::Field& field : record.fields) {
      if (field.value.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

Json agent_global_option(AgentWorld& world, const std::string& name) {
  auto service = world.service();
  auto options = world.run(download::aria2_rpc_call_with_token<Json>(
      *service->rpc, "aria2.getGlobalOption", Json::array()));
  EXPECT_TRUE(options.ok());
  return options.ok() ? (*options)[name] : Json();
}

fs::path write_script(const fs::path& path, const std::string& body,
                      fs::perms perms = fs::perms::owner_all) {
  write_text(path, "#!/bin/sh\n" + body);
  fs::permissions(path, perms);
  return path;
}

// Another local user's socket on a port: bound (without address reuse) from the start, listening
// once told to, accepting every connection and keeping what arrives.
class PortSquatter {
 public:
  explicit PortSquatter(std::uint16_t port, bool reuse = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuse) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~PortSquatter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }

  // Starts listening as soon as the condition holds.
  void listen_when(std::function<bool()> condition) {
    thread_ = std::thread([this, condition = std::move(condition)] {
      while (!stop_ && !condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (stop_ || ::listen(fd_, 16) != 0) return;
      listening_ = true;
      while (!stop_) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 20) != 1) continue;
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        ++connections_;
        keep_everything_from(client);
        ::close(client);
      }
    });
  }
  bool listening() const { return listening_; }
  int connections() const { return connections_; }
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void keep_everything_from(int client) {
    char buffer[4096];
    while (!stop_) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 20) != 1) continue;
      const ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) return;
      std::lock_guard lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// Sets environment variables for its lifetime (before any thread of a test world reads them).
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DownloadAgent, FirstCommandStartsTheAgentOnceWithItsSecretKeptPrivate) {
  log::Capture capture;
  AgentWorld world;
  auto first = world.call("aria2_version");
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value, "1.36.0");
  auto service = world.service();
  ASSERT_TRUE(service);
  EXPECT_TRUE(service->agent_alive->load());

  auto again = world.call("aria2_version");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(world.service(), service);  // the same agent, secret and tables
  EXPECT_EQ(
      count_messages(capture, log::Level::Info, "download service: lazy-spawning on first access"),
      1u);

  const std::regex ready("aria2c 1\\.36\\.0 ready on RPC port " + std::to_string(world.port()) +
                         " \\(attempt [0-9]+\\)");
  auto records = capture.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const log::Record& r) {
    return r.level == log::Level::Info && std::regex_match(r.message, ready);
  }));

  // The secret: 64 hex digits, in no log line, not on the agent's command line, its file gone.
  const std::string& secret = service->config.rpc_secret;
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_FALSE(any_record_mentions(capture, secret));
  auto agents = agent_records().recorded();
  ASSERT_EQ(agents.size(), 1u);
  auto args = command_line(agents[0].pid);
  ASSERT_EQ(args.size(), 22u);
  EXPECT_EQ(args[1], "--enable-rpc");
  EXPECT_EQ(args[3], "--rpc-listen-port=" + std::to_string(world.port()));
  EXPECT_TRUE(args[4].starts_with("--conf-path="));
  EXPECT_EQ(args[5],
            "--disable-ipv6=true");  // the RPC listens on 127.0.0.1 only, never [::1] instead
  EXPECT_EQ(args[20], "--max-concurrent-downloads=1");
  EXPECT_EQ(std::count_if(args.begin(), args.end(),
                          [](const std::string& a) { return a.starts_with("--rpc-allow-origin"); }),
            0);
  for (const auto& arg : args) EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
  EXPECT_FALSE(fs::exists(args[4].substr(std::string("--conf-path=").size())));

  // Finished results stay known for games far above the agent's default of 1000 files.
  EXPECT_EQ(agent_global_option(world, "max-download-result"), "1000000");
  // Requests are sized by the limit it was started with.
  EXPECT_EQ(agent_global_option(world, "rpc-max-request-size"),
            std::to_string(download::kAgentRequestLimit));
  // Nobody reads its readout and summary lines.
  EXPECT_EQ(agent_global_option(world, "show-console-readout"), "false");
  EXPECT_EQ(agent_global_option(world, "summary-interval"), "0");
  // Nor its line per finished file; the causes of abandoned addresses come at level error.
  EXPECT_EQ(agent_global_option(world, "console-log-level"), "warn");

  // Without a stored limit the agent still receives "0", and no INFO says a limit was applied.
  EXPECT_EQ(agent_global_option(world, "max-overall-download-limit"), "0");
  auto applied = capture.records();
  EXPECT_FALSE(std::any_of(applied.begin(), applied.end(), [](const log::Record& r) {
    return r.message.starts_with("aria2 global speed limit applied");
  }));
}

TEST(DownloadAgent, StoredSpeedLimitAtStartAndTheSettingsHookAfterwards) {
  log::Capture capture;
  AgentWorld world;
  // Before the service exists the setter only stores: no agent is started for it.
  ASSERT_TRUE(world.call("set_download_speed_limit", {{"value", 5}}).ok);
  EXPECT_TRUE(agent_records().recorded().empty());
  EXPECT_FALSE(world.service());

  ASSERT_TRUE(world.call("aria2_version").ok);
  EXPECT_TRUE(capture.contains(log::Level::Info, "aria2 global speed limit applied: 5 MB/s"));
  EXPECT_EQ(agent_global_option(world, "max-overall-download-limit"), "5242880");

  ASSERT_TRUE(world.call("set_download_speed_limit", {{"value", 0}}).ok);
  EXPECT_EQ(agent_global_option(world, "max-overall-download-limit"), "0");

  // A limit changed while the agent runs reaches the monitor too, and an agent started again
  // (here brought back by the next command) gets that one, not the one of the first start.
  ASSERT_TRUE(world.call("set_download_speed_limit", {{"value", 3}}).ok);
  EXPECT_EQ(agent_global_option(world, "max-overall-download-limit"), "3145728");
  auto service = world.service();
  EXPECT_EQ(service->orchestrator->speed_limit->mbps.load(), 3u);
  const int first_pid = agent_records().recorded().at(0).pid;
  ASSERT_TRUE(world.call("shutdown_download_service").ok);
  ASSERT_TRUE(world.call("aria2_version").ok);
  ASSERT_NE(agent_records().recorded().at(0).pid, first_pid);
  EXPECT_EQ(agent_global_option(world, "max-overall-download-limit"), "3145728");
}

TEST(DownloadAgent, PendingRowsAtCreationAreOnlyCounted) {
  log::Capture capture;
  AgentWorld world;
  for (std::uint32_t game_id : {3u, 5u}) {
    download::PendingDownload row;
    row.game_id = game_id;
    row.install_path = (world.data_dir() / "games" / std::to_string(game_id)).string();
    row.manifest = {download::ManifestEntry{"Wow.exe", std::string(64, '0'), 10, {}}};
    row.base_urls = {"http://127.0.0.1:1/"};
    ASSERT_TRUE(download::put_pending_download(world.app().stores, row).ok());
  }
  ASSERT_TRUE(world.call("aria2_version").ok);
  auto records = capture.records();
  auto found = std::find_if(records.begin(), records.end(), [](const log::Record& r) {
    return r.message ==
           "found pending downloads — front-end will pull via list_pending and render Paused cards";
  });
  ASSERT_NE(found, records.end());
  EXPECT_EQ(found->target, "velkarune_launcher_lib::download::orchestrator");
  ASSERT_EQ(found->fields.size(), 1u);
  EXPECT_EQ(found->fields[0].name, "count");
  EXPECT_EQ(found->fields[0].value, "2");
  // Nothing restarts and no event goes out until a page asks.
  world.settle();
  EXPECT_TRUE(world.shell().events().empty());
  EXPECT_EQ(download::load_pending_downloads(world.app().stores)->size(), 2u);
}

// A one-file game installed through the engine, from the content stand-in.
void expect_a_download_completes(AgentWorld& world) {
  const std::string bytes(200'000, 'v');
  TempDir served;
  write_text(served.path() / "Wow.exe", bytes);
  fakes::ContentServer content(served.path());
  TempDir games;
  const Json manifest = Json::array({{{"path", "Wow.exe"},
                                      {"sha256", sha256_hex(bytes)},
                                      {"size", bytes.size()},
                                      {"chunkHashes", {sha256_hex(bytes)}}}});
  ASSERT_TRUE(world
                  .call("start_install", {{"gameId", 3},
                                          {"installPath", (games.path() / "Wrath").string()},
                                          {"language", "enUS"},
                                          {"executable", "Wow.exe"},
                                          {"manifest", manifest},
                                          {"baseUrls", {content.base_url()}}})
                  .ok);
  ASSERT_TRUE(eventually([&] {
    world.settle();
    for (const auto& event : world.shell().events()) {
      if (event.name == "download:progress" && event.payload["state"] == "completed") return true;
    }
    return false;
  }));
  EXPECT_EQ(read_text(games.path() / "Wrath" / "Wow.exe"), bytes);
}

// Another user's launcher, or anything listening on the configured port: the agent moves to a free
// one, the download goes on there, and the holder never sees a byte of ours beyond the probe's
// connection.
TEST(DownloadAgent, HeldPortMovesTheAgentToAFreePortAndTheDownloadGoesOnThere) {
  AgentWorld world;
  PortSquatter holder(world.port());
  ASSERT_TRUE(holder.bound());
  holder.listen_when([] { return true; });
  ASSERT_TRUE(eventually([&] { return holder.listening(); }));

  ASSERT_TRUE(world.call("aria2_version").ok);
  auto service = world.service();
  ASSERT_TRUE(service);
  const std::uint16_t moved = service->rpc->listener->port.load();
  EXPECT_NE(moved, world.port());
  EXPECT_EQ(agent_global_option(world, "rpc-listen-port"), std::to_string(moved));

  expect_a_download_completes(world);
  EXPECT_EQ(holder.received(), "");
}

// A second launcher's agent on the configured port: another local user's where the test may make
// one (as root), else one of this user's own. Ours downloads on a free port; theirs goes on
// answering.
TEST(DownloadAgent, AnotherLaunchersAgentKeepsThePortAndOursDownloadsBesideIt) {
  AgentWorld world;
  std::vector<std::string> other = {"aria2c",
                                    "--enable-rpc",
                                    "--rpc-listen-all=false",
                                    "--disable-ipv6=true",
                                    "--rpc-secret=another-launcher",
                                    "--rpc-listen-port=" + std::to_string(world.port())};
  if (::geteuid() == 0) {
    const std::string user = "velkarune-agent2";
    if (std::system(("id -u " + user +
                     " >/dev/null 2>&1 || useradd --system --no-create-home "
                     "--home-dir /nonexistent --shell /usr/sbin/nologin " +
                     user)
                        .c_str()) != 0)
      FAIL() << "cannot create the second user " << user;
    const std::string ids = "--reuid=" + user;
    other.insert(other.begin(), {"setpriv", ids, "--regid=" + user, "--clear-groups", "--"});
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& arg : other) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  ASSERT_TRUE(eventually([&] {
    return platform::loopback_port_accepts(world.port(), std::chrono::milliseconds(100));
  })) << "the second agent did not listen";

  expect_a_download_completes(world);
  EXPECT_NE(world.service()->rpc->listener->port.load(), world.port());
  // The other agent is untouched: still running, still answering its own launcher.
  EXPECT_TRUE(process_alive(pid));
  httplib::Client other_launcher("127.0.0.1", world.port());
  auto answer = other_launcher.Post(
      "/jsonrpc",
      R"({"id":"1","jsonrpc":"2.0","method":"aria2.getVersion","params":["token:another-launcher"]})",
      "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("\"version\""), std::string::npos) << answer->body;
  for (const auto& recorded : agent_records().recorded()) EXPECT_NE(recorded.pid, pid);
}

TEST(DownloadAgent, SocketOfAnotherUserOnTheAgentPortNeverReceivesTheSecret) {
  // Bound before the probe, which then reads "free"; listening once the agent has started. The real
  // agent, held to IPv4, cannot listen and ends, and the next one starts on a free port; the fake
  // one never listens anywhere.
  for (const std::string program : {std::string("aria2c"), std::string(VELKARUNE_FAKE_AGENT)}) {
    ::setenv("VELKARUNE_FAKE_AGENT_MODE", "mute", 1);
    log::Capture capture;
    AgentWorld world(program);
    PortSquatter squatter(world.port());
    ASSERT_TRUE(squatter.bound());
    squatter.listen_when([&] {
      return !agent_records().recorded().empty() ||
             any_record_mentions(capture, "aria2c terminated");
    });

    auto reply = world.call("aria2_version");
    const bool real = program == "aria2c";
    ASSERT_EQ(reply.ok, real) << program << " " << reply.value.dump();
    EXPECT_TRUE(
        capture.contains(log::Level::Warn, "RPC port " + std::to_string(world.port()) +
                                               " is held by another program; trying a free one"))
        << program;
    if (real) EXPECT_NE(world.service()->rpc->listener->port.load(), world.port());
    ASSERT_TRUE(eventually([&] { return squatter.listening(); }));
    EXPECT_EQ(squatter.connections(), 0) << program;
    EXPECT_EQ(squatter.received().find("token:"), std::string::npos) << program;
  }
}

TEST(DownloadAgent, CallsAfterTheAgentEndedNeverReachWhoeverTookItsPort) {
  AgentWorld world;
  ASSERT_TRUE(world.call("aria2_version").ok);
  auto service = world.service();
  ASSERT_TRUE(world.call("shutdown_download_service").ok);
  ASSERT_TRUE(eventually([&] { return !service->agent_alive->load(); }));

  PortSquatter squatter(world.port(), /*reuse=*/true);
  ASSERT_TRUE(squatter.bound());
  squatter.listen_when([] { return true; });
  ASSERT_TRUE(eventually([&] { return squatter.listening(); }));
  auto answered = world.run(download::aria2_get_version(*service->rpc));
  ASSERT_FALSE(answered.ok());
  EXPECT_NE(answered.error().text().find("is not the download agent"), std::string::npos)
      << answered.error().text();
  EXPECT_TRUE(answered.error().text().starts_with("aria2 RPC transport: "))
      << answered.error().text();
  EXPECT_EQ(squatter.received(), "");  // connected, and closed before a byte was sent
}

TEST(DownloadAgent, ProxiesInTheEnvironmentNeverSeeTheAgentCalls) {
  const std::uint16_t proxy_port = free_loopback_port();
  PortSquatter proxy(proxy_port);
  ASSERT_TRUE(proxy.bound());
  proxy.listen_when([] { return true; });
  ASSERT_TRUE(eventually([&] { return proxy.listening(); }));
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy_port);
  ScopedEnvironment environment({{"http_proxy", proxy_url},
                                 {"all_proxy", proxy_url},
                                 {"ALL_PROXY", proxy_url},
                                 {"no_proxy", ""},
                                 {"NO_PROXY", ""}});
  {
    AgentWorld world;
    EXPECT_TRUE(world.call("aria2_version").ok);
  }
  EXPECT_EQ(proxy.connections(), 0);
}

// A listener whose queue is full: the handshake of a further connection goes unanswered.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 3; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(fd);
    }
  }
  ~FullListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

TEST(DownloadAgent, AgentCallsGiveUpConnectingLongBeforeTheExchangeLimit) {
  AgentWorld world;
  ASSERT_TRUE(world.call("aria2_version").ok);
  FullListener full;
  download::Aria2Client stalled = *world.service()->rpc;
  stalled.endpoint = download::agent_endpoint(full.port());
  stalled.listener = nullptr;
  auto answered = world.run(download::aria2_get_version(stalled));
  ASSERT_FALSE(answered.ok());
  // libcurl's wording names the connection and how long it tried; at the 10 s limit of the whole
  // exchange it would read "Connection timed out after 10000 milliseconds".
  const std::string text = answered.error().text();
  const auto after =
      text.find("Failed to connect to 127.0.0.1 port " + std::to_string(full.port()) + " after ");
  ASSERT_NE(after, std::string::npos) << text;
  long waited_ms = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + text.find(" after ", after) + 7, "%ld ms", &waited_ms), 1)
      << text;
  EXPECT_GE(waited_ms, download::kAgentConnectTimeout.count()) << text;
  EXPECT_LT(waited_ms, download::kAgentRequestTimeout.count()) << text;
}

TEST(DownloadAgent, AgentOfAnEarlierRunHasLetGoOfThePortBeforeTheProbe) {
  // The kill of a leftover agent waits for its end; without that the probe finds it still
  // listening about every other time.
  for (int run = 0; run < 5; ++run) {
    AgentWorld world;
    TempDir dir;
    // Built before the fork: the child of a threaded process only calls exec.
    const std::string port_option = "--rpc-listen-port=" + std::to_string(world.port());
    const std::string dir_option = "--dir=" + dir.path().string();
    const pid_t previous = ::fork();
    if (previous == 0) {
      ::execlp("aria2c", "aria2c", "--enable-rpc", port_option.c_str(), "--disable-ipv6=true",
               "--no-conf", dir_option.c_str(), "--quiet", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(previous, 0);
    ASSERT_TRUE(eventually([&] {
      return platform::loopback_port_accepts(world.port(), std::chrono::milliseconds(200));
    }));
    ASSERT_TRUE(agent_records().add(previous).ok());

    auto reply = world.call("aria2_version");
    EXPECT_TRUE(reply.ok) << "run " << run << ": " << reply.value.dump();
    EXPECT_FALSE(process_alive(previous));
    ::waitpid(previous, nullptr, 0);
  }
}

TEST(DownloadAgent, MissingOrBlockedAgentProgram) {
  TempDir dir;
  const fs::path blocked = write_script(dir / "blocked-agent", "exit 0\n",
                                        fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    std::string program;
    std::string key;
  } cases[] = {
      {"velkarune-no-such-agent", "internal: download.error.sidecar_missing"},
      {(dir / "absent" / "aria2c").string(), "internal: download.error.sidecar_missing"},
      {blocked.string(), "internal: download.error.sidecar_blocked"},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    AgentWorld world(c.program);
    auto reply = world.call("aria2_version");
    ASSERT_FALSE(reply.ok) << c.program;
    EXPECT_EQ(reply.value["message"], c.key) << c.program;
    EXPECT_FALSE(world.service());
    if (c.key.ends_with("missing"))
      EXPECT_TRUE(any_record_mentions(capture, "Debian package aria2")) << c.program;
  }
}

TEST(DownloadAgent, AgentThatNeverAnswersIsReportedAndItsOutputLoggedWhenItIsStopped) {
  ::setenv("VELKARUNE_FAKE_AGENT_MODE", "mute", 1);
  log::Capture capture;
  AgentWorld world(VELKARUNE_FAKE_AGENT);
  auto reply = world.call("aria2_version");
  ASSERT_FALSE(reply.ok);
  const std::string message = reply.value["message"];
  const std::string port = std::to_string(world.port());
  EXPECT_EQ(message, "internal: aria2c never answered RPC on port " + port +
                         ": nothing listens on 127.0.0.1:" + port + " yet");
  // The process is left running and recorded; the next stop of orphans ends it.
  auto agents = agent_records().recorded();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_TRUE(process_alive(agents[0].pid));

  ASSERT_TRUE(world.call("shutdown_download_service").ok);
  EXPECT_TRUE(
      capture.contains(log::Level::Info, "killed orphan aria2c instance(s) from previous session"));
  ASSERT_TRUE(eventually([&] {
    return capture.contains(log::Level::Warn, "aria2c terminated (code: None, signal: Some(15))");
  }));
  std::string rule;
  for (int i = 0; i < 38; ++i) rule += "─";
  ASSERT_TRUE(eventually([&] { return capture.contains(log::Level::Warn, rule); }));

  std::vector<std::string> dump;
  bool in_dump = false;
  for (const log::Record& record : capture.records()) {
    if (record.target != "aria2" || record.level != log::Level::Warn) continue;
    if (record.message == "── last 50 lines before termination ──") {
      in_dump = true;
      continue;
    }
    if (in_dump && record.message.starts_with("──")) break;
    if (in_dump) dump.push_back(record.message);
  }
  // The two streams are separate pipes: each keeps its own order, their interleaving is the
  // reader's.
  ASSERT_EQ(dump.size(), 50u);
  int last_out = 0;
  int last_err = 0;
  for (const std::string& line : dump) {
    int number = 0;
    if (std::sscanf(line.c_str(), "[out] line %d", &number) == 1) {
      EXPECT_EQ(number % 2, 1) << line;
      EXPECT_GT(number, last_out) << line;
      last_out = number;
    } else if (std::sscanf(line.c_str(), "[err] line %d", &number) == 1) {
      EXPECT_EQ(number % 2, 0) << line;
      EXPECT_GT(number, last_err) << line;
      last_err = number;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(last_out, 59);
  EXPECT_EQ(last_err, 60);
  EXPECT_TRUE(agent_records().recorded().empty());
}

// An agent that ignores SIGTERM, recorded as this launcher's: only the SIGKILL after the grace ends
// it. Its standard output says when it was asked to end.
struct DeafAgent {
  int pid = -1;
  int output = -1;

  static DeafAgent start() {
    DeafAgent agent;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return agent;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 1);
      char mode[] = "VELKARUNE_FAKE_AGENT_MODE=deaf";
      char* const env[] = {mode, nullptr};
      ::execle(VELKARUNE_FAKE_AGENT, VELKARUNE_FAKE_AGENT, static_cast<char*>(nullptr), env);
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    agent.pid = pid;
    agent.output = pipe_fds[0];
    // Recorded once it runs the fake's program, not this test's.
    EXPECT_TRUE(eventually([&] {
      const auto args = command_line(pid);
      return args.size() == 1 && args[0] == VELKARUNE_FAKE_AGENT && agent_records().add(pid).ok();
    }));
    return agent;
  }
  // Waits until it has printed that it ignored a SIGTERM.
  bool asked_to_end() const {
    std::string seen;
    return eventually([&] {
      pollfd readable{output, POLLIN, 0};
      char buffer[256];
      if (::poll(&readable, 1, 0) == 1) {
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got > 0) seen.append(buffer, static_cast<std::size_t>(got));
      }
      return seen.find("ignored SIGTERM") != std::string::npos;
    });
  }
  void reap() {
    ::waitpid(pid, nullptr, 0);
    ::close(output);
  }
};

TEST(DownloadAgent, TheExitsStopKeepsItsBoundWhileAnotherStopRunsAndNoAgentStartsAfterIt) {
  AgentWorld world;
  DeafAgent first = DeafAgent::start();
  // A stop under way (a start's, or the service's shutdown): it has asked the first agent, which
  // ignores it, and waits out its grace. Meanwhile another agent was started and recorded.
  std::thread earlier([] { download::kill_orphan_agents(download::AgentStopFor::Start); });
  ASSERT_TRUE(first.asked_to_end());
  DeafAgent second = DeafAgent::start();

  // The exit stops both within its own grace, not after the earlier stop's and then its own
  // (that took twice the grace); the margin is for a loaded machine.
  const auto begun = std::chrono::steady_clock::now();
  download::kill_orphan_agents(download::AgentStopFor::Exit);
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_LT(took, download::kAgentStopGrace + std::chrono::milliseconds(2'500));
  EXPECT_TRUE(second.asked_to_end());
  earlier.join();
  for (DeafAgent* agent : {&first, &second}) {
    EXPECT_TRUE(eventually([&] { return !process_alive(agent->pid); }));
    agent->reap();
  }

  // From the exit on, no agent starts: neither a command's nor the monitor's respawn.
  auto refused = world.call("aria2_version");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["message"],
            "internal: the launcher is exiting: no download agent starts");
  for (const auto& recorded : agent_records().recorded())
    EXPECT_TRUE(recorded.pid == first.pid || recorded.pid == second.pid) << recorded.pid;
  download::forget_exit_begun();
  EXPECT_TRUE(world.call("aria2_version").ok);
}

TEST(DownloadAgent, AnAgentStartedWhenTheExitBeginsIsStoppedAndNoneReplacesIt) {
  ::setenv("VELKARUNE_FAKE_AGENT_MODE", "mute", 1);
  log::Capture capture;
  AgentWorld world(VELKARUNE_FAKE_AGENT);
  std::optional<CommandReply> reply;
  std::thread starting([&] { reply = world.call("aria2_version"); });
  // The agent has started and waits to be answered; the exit begins.
  ASSERT_TRUE(eventually([&] { return !agent_records().recorded().empty(); }));
  const int pid = agent_records().recorded()[0].pid;
  download::kill_orphan_agents(download::AgentStopFor::Exit);
  starting.join();
  ASSERT_TRUE(reply);
  ASSERT_FALSE(reply->ok);
  EXPECT_EQ(reply->value["message"], "internal: the launcher is exiting: no download agent starts");
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  EXPECT_FALSE(world.service());
  download::forget_exit_begun();
}

TEST(DownloadAgent, AgentThatEndsAtOnceLeavesNoOutput) {
  ::setenv("VELKARUNE_FAKE_AGENT_MODE", "quit", 1);
  log::Capture capture;
  AgentWorld world(VELKARUNE_FAKE_AGENT);
  EXPECT_FALSE(world.call("aria2_version").ok);
  // The start sees the end as soon as the process is reaped; the capture task logs it a moment
  // later.
  EXPECT_TRUE(eventually(
      [&] { return capture.contains(log::Level::Warn, "no captured output before termination"); }));
  EXPECT_TRUE(
      capture.contains(log::Level::Warn, "aria2c terminated (code: Some(3), signal: None)"));
}

TEST(DownloadAgent, ShutdownKillsTheAgentAndARespawnBringsItBackWithTheSameSecret) {
  log::Capture capture;
  AgentWorld world;
  ASSERT_TRUE(world.call("aria2_version").ok);
  auto service = world.service();
  const auto first_pid = agent_records().recorded().at(0).pid;

  ASSERT_TRUE(world.call("shutdown_download_service").ok);
  ASSERT_TRUE(eventually([&] { return !service->agent_alive->load(); }));
  EXPECT_EQ(world.service(), service);  // the service stays; its agent is gone

  world.run(download::respawn_aria2c(world.app(), std::vector<download::ActiveDownload>()));
  EXPECT_TRUE(
      capture.contains(log::Level::Warn, "aria2c is dead — attempting transparent respawn"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "aria2c respawned successfully"));
  EXPECT_TRUE(service->agent_alive->load());
  EXPECT_EQ(world.service(), service);
  auto agents = agent_records().recorded();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_NE(agents[0].pid, first_pid);
  EXPECT_TRUE(world.call("aria2_version").ok);  // the same client and secret reach the new agent

  // With the agent alive a respawn starts no agent. A download whose transfers the agent still
  // knows (here one in its scan phase) gets its entry back; one it does not know is restarted from
  // its row, and without a row it is reported failed.
  std::vector<download::ActiveDownload> removed(2);
  removed[0].game_id = 4;
  removed[0].run = std::make_shared<download::DownloadRun>();
  removed[0].started_at =
      std::chrono::steady_clock::now();  // else the monitor's scan watchdog drops it
  removed[1].game_id = 6;
  removed[1].gids = {"ffffffffffffffff"};
  removed[1].run = std::make_shared<download::DownloadRun>();
  world.run(download::respawn_aria2c(world.app(), std::move(removed)));
  world.settle();
  EXPECT_EQ(
      count_messages(capture, log::Level::Warn, "aria2c is dead — attempting transparent respawn"),
      1u);
  auto events = world.shell().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["gameId"], 6);
  EXPECT_EQ(events[0].payload["state"], "failed");
  EXPECT_EQ(events[0].payload["error"],
            "download.error.auto_resume_failed|raw=invalid input: no pending download for game 6");
  EXPECT_EQ(world.call("list_active_downloads").value, OrderedJson::array({4}));
}

TEST(DownloadAgent, RespawnWithoutAServiceReportsEveryGameUnrecoverable) {
  AgentWorld world("aria2c", /*with_handle=*/false);
  std::vector<download::ActiveDownload> removed(2);
  removed[0].game_id = 1;
  removed[1].game_id = 2;
  world.run(download::respawn_aria2c(world.app(), std::move(removed)));
  world.settle();
  auto events = world.shell().events();
  ASSERT_EQ(events.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i].payload["gameId"], i + 1);
    EXPECT_EQ(events[i].payload["error"],
              "download.error.aria2_unrecoverable|raw=service handle missing");
  }
}

TEST(DownloadAgent, OrphanKillLeavesOtherAria2cAlone) {
  AgentWorld world;
  // Another program's aria2c of the same user, not started by the launcher.
  TempDir dir;
  const auto foreign_port = free_loopback_port();
  const pid_t foreign = ::fork();
  if (foreign == 0) {
    ::execlp("aria2c", "aria2c", "--enable-rpc",
             ("--rpc-listen-port=" + std::to_string(foreign_port)).c_str(), "--no-conf",
             ("--dir=" + dir.path().string()).c_str(), "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(foreign, 0);
  ASSERT_TRUE(world.call("aria2_version").ok);
  const int ours = agent_records().recorded().at(0).pid;

  download::kill_orphan_agents();
  ASSERT_TRUE(eventually([&] { return !process_alive(ours); }));
  EXPECT_TRUE(process_alive(foreign));
  ::kill(foreign, SIGKILL);
  ::waitpid(foreign, nullptr, 0);
}

// A package upgrade renames a new aria2c over the one the agent runs: the exit, and else the next
// start, still end that agent, and its port is free again.
TEST(DownloadAgent, AgentWhoseProgramAnUpgradeReplacedIsStillEndedByTheExitAndByTheNextStart) {
  const auto installed = platform::find_program("aria2c");
  ASSERT_TRUE(installed) << "aria2c is not installed (Debian package aria2)";
  TempDir dir;
  const fs::path program = dir / "aria2c";
  fs::copy_file(*installed, program);
  auto upgrade = [&] {
    fs::copy_file(*installed, dir / "aria2c.new");
    fs::rename(dir / "aria2c.new", program);
  };

  AgentWorld world(program.string());
  ASSERT_TRUE(world.call("aria2_version").ok);
  const int agent = agent_records().recorded().at(0).pid;
  upgrade();
  download::kill_orphan_agents();  // what the exit runs
  EXPECT_FALSE(process_alive(agent));
  ASSERT_TRUE(eventually([&] { return !world.service()->agent_alive->load(); }));

  // An agent of an earlier run from the same program, replaced while it ran.
  const std::string port_option = "--rpc-listen-port=" + std::to_string(world.port());
  const std::string dir_option = "--dir=" + dir.path().string();
  const pid_t previous = ::fork();
  if (previous == 0) {
    ::execl(program.c_str(), "aria2c", "--enable-rpc", port_option.c_str(), "--disable-ipv6=true",
            "--no-conf", dir_option.c_str(), "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(previous, 0);
  ASSERT_TRUE(eventually([&] {
    return platform::loopback_port_accepts(world.port(), std::chrono::milliseconds(200));
  }));
  ASSERT_TRUE(agent_records().add(previous).ok());
  upgrade();
  auto reply = world.call("aria2_version");  // the service's agent is gone: this is a new start
  EXPECT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_FALSE(process_alive(previous));
  ::kill(previous, SIGKILL);
  ::waitpid(previous, nullptr, 0);
}

}  // namespace
}  // namespace velkarune::testing
