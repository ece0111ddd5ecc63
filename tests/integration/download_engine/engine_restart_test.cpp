// A launcher killed mid-download: the launcher-harness process (the real back end) starts a
// download and is killed with SIGKILL; the next launcher on the same data folder lists the pending
// row, removes the orphaned agent and completes the download on resume.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "download/store.h"
#include "engine_world.h"

extern char** environ;

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;

class Harness {
 public:
  explicit Harness(const fs::path& data) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env{"XDG_DATA_HOME=" + data.string(), "HOME=" + data.string(),
                                 "XDG_RUNTIME_DIR=" + private_runtime_dir().string(),
                                 "VELKARUNE_AGENT_RPC_PORT=" + std::to_string(free_loopback_port()),
                                 "VELKARUNE_API_URL=http://127.0.0.1:9/rpc", "VELKARUNE_NEWS_BASE_URL=http://127.0.0.1:9",
                                 "VELKARUNE_DIAGNOSTICS_PROBE_URL=http://127.0.0.1:9/", "VELKARUNE_GEO_URL=http://127.0.0.1:9",
                                 "VELKARUNE_LOG=error", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = LAUNCHER_HARNESS_PATH;
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Harness() {
    ::close(in_);
    ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const Json& request) {
    const std::string line = request.dump() + "\n";
    ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // Reads output lines until one satisfies the condition (or the output ends).
  template <class F>
  bool read_until(F condition) {
    for (;;) {
      auto newline = buffered_.find('\n');
      while (newline == std::string::npos) {
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffered_.append(chunk, static_cast<std::size_t>(n));
        newline = buffered_.find('\n');
      }
      auto line = parse_json(std::string_view(buffered_).substr(0, newline));
      buffered_.erase(0, newline + 1);
      if (line && condition(*line)) return true;
    }
  }

  void kill_hard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

TEST(EngineRestart, LauncherKilledMidDownloadResumesFromItsRowOnTheNextStart) {
  const auto game = make_game({{"Data/big.MPQ", 3'000'000}, {"Wow.exe", 100'000}});
  ContentServer content(game);
  content.limit_per_connection(400'000);
  TempDir data;
  TempDir games;
  const fs::path folder = games.path() / "Wrath";
  const Json manifest = manifest_json(game);
  {
    Harness first(data.path());
    first.send({{"id", 1}, {"cmd", "start_install"}, {"args", start_args(21, folder, manifest, {content.base_url()})}});
    ASSERT_TRUE(first.read_until([](const Json& line) {
      return line.value("event", "") == "download:progress" && line["payload"]["state"] == "downloading" &&
             line["payload"]["completedBytes"].get<std::uint64_t>() > 0;
    }));
    first.kill_hard();
  }
  ASSERT_EQ(download::agent_records().recorded().size(), 1u);  // its agent lives on, an orphan
  const int orphan = download::agent_records().recorded()[0].pid;

  AgentWorld world("aria2c", true, data.path() / "com.velkarune.launcher");
  auto pending = world.call("list_pending_downloads");
  ASSERT_TRUE(pending.ok) << pending.value.dump();
  ASSERT_EQ(pending.value.size(), 1u);
  EXPECT_EQ(pending.value[0]["gameId"], 21);
  EXPECT_EQ(world.call("list_active_downloads").value, OrderedJson::array());
  EXPECT_TRUE(eventually([&] { return !process_alive(orphan); }));

  ASSERT_TRUE(world.call("resume_install", {{"gameId", 21}}).ok);
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 21, "completed"); }, std::chrono::seconds(60)));
  EXPECT_EQ(read_text(folder / "Data/big.MPQ"), game[0].bytes);
  EXPECT_EQ(read_text(folder / "Wow.exe"), game[1].bytes);
  EXPECT_EQ(download::agent_records().recorded().size(), 1u);
  EXPECT_EQ(world.call("list_pending_downloads").value, OrderedJson::array());
}

}  // namespace
}  // namespace velkarune::testing
