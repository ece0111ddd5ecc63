// The ticket road under the real Wine: one throw-away prefix for the whole run (its first start
// takes tens of seconds), the launcher's Windows helper, and a Windows program of the tests that
// reads the launch options the way the game client does. Run as one process so the prefix is
// made once.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "core/logging.h"
#include "fakes/game/launch_world.h"
#include "platform/hex_text.h"
#include "platform/wine_helper.h"
#include "support/temp_dir.h"

namespace velkarune::game {
namespace {

namespace fs = std::filesystem;

std::string hex_of(std::string_view text) {
  return platform::to_hex(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string utf16_of(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// The command's standard output (a shell line; the run's own time limit bounds it).
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The file's bytes, what could be read of them: a /proc entry may vanish mid-read, which a stream
// would throw on.
std::string read_bytes(const fs::path& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class WinePrefix : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("WINEPREFIX", (root_ / "prefix").c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    // No Mono or Gecko prompts, no menu entries, no desktop window.
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("VELKARUNE_WINE");
    ::unsetenv("VELKARUNE_WINE_HELPER");
    output_of("wine wineboot --init >/dev/null 2>&1; wineserver -w");
    ASSERT_TRUE(fs::exists(root_ / "prefix" / "system.reg"));
  }
  void TearDown() override { output_of("wineserver -k >/dev/null 2>&1"); }
  static fs::path prefix() { return fs::path(std::getenv("WINEPREFIX")); }

 private:
  testing::TempDir root_;
};

const auto* const kPrefix = ::testing::AddGlobalTestEnvironment(new WinePrefix);

// Every command line seen in /proc while it runs.
class CommandLineWatch {
 public:
  CommandLineWatch() : thread_([this] { run(); }) {}
  ~CommandLineWatch() { stop(); }
  std::set<std::string> stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  void run() {
    while (!done_) {
      if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
          if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
          const std::string line = read_bytes(std::string("/proc/") + entry->d_name + "/cmdline");
          if (!line.empty()) seen_.insert(line);
        }
        ::closedir(proc);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::atomic<bool> done_{false};
  std::set<std::string> seen_;
  std::thread thread_;
};

// Files below root holding any of the needles.
std::vector<fs::path> files_holding(const fs::path& root, const std::vector<std::string>& needles) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const auto text = read_bytes(it->path());
    for (const auto& needle : needles) {
      if (text.find(needle) != std::string::npos) out.push_back(it->path());
    }
  }
  return out;
}

struct WineWorld {
  WineWorld() : world(testing::LaunchWorld::Platform::Linux) {
    std::random_device random;
    ticket = fmt::format("vk-ticket-{:08x}{:08x}", random(), random());
    world.service.script("GetWowLoginTicket",
                         testing::ScriptedReply::result(
                             {{"LoginTicket", ticket}, {"PortalAddress", "eu.portal.test:1119"}}));
    fs::create_directories(folder);
    fs::copy_file(VELKARUNE_LAUNCH_OPTIONS_READER, folder / "Wow.exe");
    world.put_game(21, folder, "Wow.exe");
  }
  testing::LaunchWorld world;
  fs::path folder = world.fixture.temp() / "Game";
  std::string ticket;
};

TEST(WineLaunch, WithoutWineOrItsHelperOrWithAFailingHelperNoGameStarts) {
  WineWorld w;
  const Json args = {{"gameId", 21}, {"supportsAutologin", true}};
  struct Case {
    const char* variable;
    std::string value;
    std::string message;
  };
  const fs::path broken = w.world.fixture.temp() / "broken-helper.exe";
  testing::write_text(broken, "MZ this is no program");
  for (const auto& c : {
           Case{"VELKARUNE_WINE", "/nonexistent/wine",
                "CryptProtectData failed: the game is a Windows program and no Wine is installed "
                "to run it "
                "(VELKARUNE_WINE, else wine on PATH)"},
           Case{"VELKARUNE_WINE_HELPER", "/nonexistent/velkarune-wine-helper.exe",
                "CryptProtectData failed: the launcher's Wine helper velkarune-wine-helper.exe is "
                "not installed beside "
                "the launcher"},
           // Wine cannot run it: its complaint is no report.
           Case{"VELKARUNE_WINE_HELPER", broken.string(),
                "CryptProtectData failed: the Wine helper "},
       }) {
    ::setenv(c.variable, c.value.c_str(), 1);
    auto reply = w.world.call("launch_game", args);
    ::unsetenv(c.variable);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value["message"].get<std::string>().starts_with("internal: " + c.message))
        << reply.value.dump();
  }
  EXPECT_FALSE(fs::exists(w.folder / "reader-game.txt"));
  EXPECT_TRUE(w.world.tracker->running_games().empty());
  EXPECT_TRUE(w.world.fixture.shell().events().empty());
}

TEST(WineLaunch, TheGameInThePrefixReadsAndUnprotectsTheTicketThatTheServiceIssued) {
  WineWorld w;
  log::Capture logs;
  CommandLineWatch watch;
  auto reply = w.world.call("launch_game", {{"gameId", 21}, {"supportsAutologin", true}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  // The game (the reader under the name Wow.exe) started through Wine in the prefix and could
  // unprotect its ticket there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!w.world.tracker->running_games().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(w.world.tracker->running_games().empty());
  const auto command_lines = watch.stop();
  EXPECT_EQ(testing::read_text(w.folder / "reader-game.txt"),
            fmt::format("launcherlogin unprotected {}\n", w.ticket.size()));

  // A second Windows program in the same prefix reads the values and unprotects the ticket with
  // the fixed description and entropy.
  const std::string key(kLaunchOptionsKey);
  const auto read =
      output_of(fmt::format("wine {} '{}' 3b19d07a5e62c48f91ad07e3b5d2681c 2>/dev/null",
                            quoted(VELKARUNE_LAUNCH_OPTIONS_READER), key));
  const auto with_zero = [](std::string_view text) {
    return platform::to_hex(
               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) +
           "0000";
  };
  const std::string portal16 = utf16_of("eu.portal.test:1119");
  EXPECT_NE(read.find(fmt::format("CONNECTION_STRING 1 {} {}\n", portal16.size() + 2,
                                  with_zero(portal16))),
            std::string::npos)
      << read;
  EXPECT_NE(read.find("GAME_ACCOUNT 1 2 0000\n"), std::string::npos) << read;
  EXPECT_NE(read.find("WEB_TOKEN 3 "), std::string::npos) << read;
  EXPECT_NE(read.find("description " + hex_of("DaZirorure") + "\n"), std::string::npos) << read;
  EXPECT_NE(read.find("ticket " + hex_of(w.ticket) + "\n"), std::string::npos) << read;

  // Wine's own registry tool shows the three values with their types.
  const auto query = output_of(fmt::format("wine reg query 'HKCU\\{}' 2>/dev/null", key));
  EXPECT_NE(query.find("CONNECTION_STRING    REG_SZ    eu.portal.test:1119"), std::string::npos)
      << query;
  EXPECT_NE(query.find("GAME_ACCOUNT    REG_SZ    "), std::string::npos) << query;
  EXPECT_NE(query.find("WEB_TOKEN    REG_BINARY    "), std::string::npos) << query;

  // The helper was seen running, and no command line ever held the ticket.
  bool helper_seen = false;
  for (const auto& line : command_lines) {
    helper_seen = helper_seen || line.find(platform::kWineHelperName) != std::string::npos;
    EXPECT_EQ(line.find(w.ticket), std::string::npos) << line;
    EXPECT_EQ(line.find(hex_of(w.ticket)), std::string::npos) << line;
  }
  EXPECT_TRUE(helper_seen);
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.message.find(w.ticket), std::string::npos);
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find(w.ticket), std::string::npos) << f.name;
  }
  // Written out (the server saves the registry as it stops), no file holds the ticket in any
  // form: not the prefix, not the launcher's data, not the game folder.
  output_of("wineserver -k >/dev/null 2>&1; wineserver -w");
  const std::vector<std::string> forms{w.ticket, hex_of(w.ticket), utf16_of(w.ticket)};
  EXPECT_EQ(files_holding(WinePrefix::prefix(), forms), std::vector<fs::path>{});
  EXPECT_EQ(files_holding(w.world.fixture.temp().path(), forms), std::vector<fs::path>{});
  EXPECT_NE(testing::read_text(WinePrefix::prefix() / "user.reg").find("\"WEB_TOKEN\"=hex:"),
            std::string::npos);
}

}  // namespace
}  // namespace velkarune::game
