// Controlling a running download with the real agent: pause, resume and cancel on a throttled
// download, the per-file retry and its cap, a download failed by one file, and the agent's end.

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "download/service_internal.h"
#include "download/store.h"
#include "engine_world.h"
#include "support/log_records.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;

std::string message(const CommandReply& reply) { return reply.value["message"].get<std::string>(); }

// 1 MiB/s through the stored speed limit: a 3 MiB game takes seconds.
void throttle(AgentWorld& world) {
  ASSERT_TRUE(world.call("set_download_speed_limit", {{"value", 1}}).ok);
}

using EngineControl = EngineTest;

TEST_F(EngineControl, PauseResumeAndCancelOfAThrottledDownload) {
  const auto game = make_game({{"Data/big.MPQ", 3'000'000}, {"Wow.exe", 200'000}});
  GameServer content(game);
  throttle(world);
  ASSERT_TRUE(start(8, game, content).ok);
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 8, "downloading"); }));

  ASSERT_TRUE(world.call("pause_install", {{"gameId", 8}}).ok);
  auto paused = last_progress(world, 8);
  ASSERT_TRUE(paused);
  EXPECT_EQ((*paused)["state"], "paused");
  EXPECT_EQ((*paused)["totalFiles"], 2);
  EXPECT_EQ((*paused)["scannedFiles"], 2);
  // The monitor then reports it paused from the agent's answers.
  ASSERT_TRUE(eventually([&] {
    auto events = progress_events(world, 8);
    return events.size() > 3 && events.back()["state"] == "paused" &&
           events.back()["activeChunks"] == 0 && events[events.size() - 2]["state"] == "paused";
  }));
  EXPECT_EQ(world.call("list_active_downloads").value, OrderedJson::array({8}));

  ASSERT_TRUE(world.call("resume_install", {{"gameId", 8}}).ok);
  EXPECT_EQ((*last_progress(world, 8))["state"], "downloading");
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 8, "downloading"); }));

  ASSERT_TRUE(world.call("cancel_install", {{"gameId", 8}, {"deleteFiles", true}}).ok);
  EXPECT_EQ(dump_ordered(*last_progress(world, 8)),
            R"({"gameId":8,"state":"failed","completedBytes":0,"totalBytes":0,"downloadSpeed":0,)"
            R"("activeChunks":0,"scannedFiles":0,"totalFiles":0,"error":"cancelled"})");
  EXPECT_EQ(agent_transfers(world), 0u);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(download::load_pending_downloads(world.app().stores)->empty());
  EXPECT_EQ(world.call("list_active_downloads").value, OrderedJson::array());
  // Nothing writes the folder again afterwards: once the agent holds no connection to the server,
  // no byte of the download is left on its way.
  ASSERT_TRUE(eventually([&] { return content->open_connections() == 0; }));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(world.call("pause_install", {{"gameId", 8}}).value["message"],
            "invalid input: no active download for game 8");
}

TEST_F(EngineControl, AFolderDeletedDuringAPauseShowsWhatIsOnDiskOnceResumed) {
  const auto game = make_game({{"Data/big.MPQ", 4'000'000}}, 43);
  const std::uint64_t total = game[0].bytes.size();
  GameServer content(game);
  throttle(world);
  ASSERT_TRUE(start(9, game, content).ok);
  auto completed = [](const OrderedJson& event) {
    return event["completedBytes"].get<std::uint64_t>();
  };
  ASSERT_TRUE(eventually([&] {
    auto last = last_progress(world, 9);
    return last && (*last)["state"] == "downloading" && completed(*last) >= total / 2;
  }));
  ASSERT_TRUE(world.call("pause_install", {{"gameId", 9}}).ok);
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 9, "paused"); }));
  fs::remove_all(folder);

  const std::size_t before = progress_events(world, 9).size();
  ASSERT_TRUE(world.call("resume_install", {{"gameId", 9}}).ok);
  // The agent fetches the file again from its start, and the figure follows it down.
  ASSERT_TRUE(eventually([&] {
    const auto events = progress_events(world, 9);
    return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                       [&](const OrderedJson& event) {
                         return event["state"] == "downloading" && completed(event) < total / 4;
                       });
  })) << dump_ordered(last_progress(world, 9).value_or(OrderedJson()));
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 9, "completed"); }));
  EXPECT_EQ(read_text(folder / "Data/big.MPQ"), game[0].bytes);
  for (const auto& event : progress_events(world, 9))
    EXPECT_LE(completed(event), total) << dump_ordered(event);
}

TEST_F(EngineControl, CancelOfARepairRemovesOnlyWhatTheDownloadWrote) {
  const auto game = make_game({{"Data/big.MPQ", 3'000'000}, {"Wow.exe", 200'000}});
  GameServer content(game);
  throttle(world);
  fs::create_directories(folder / "Data");
  write_text(folder / "Wow.exe", game[1].bytes);
  write_text(folder / "Interface.txt", "the player's own file");
  // The installed game's record.
  {
    auto installs = world.app().stores.open("installs.json");
    ASSERT_TRUE(installs.ok());
    (*installs)->set(
        "8",
        Json{{"install_path", folder.string()}, {"executable", "Wow.exe"}, {"language", "enUS"}});
    ASSERT_TRUE((*installs)->save().ok());
  }
  ASSERT_TRUE(start(8, game, content).ok);
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "Data/big.MPQ.aria2"); }));
  ASSERT_TRUE(world.call("cancel_install", {{"gameId", 8}, {"deleteFiles", true}}).ok);
  EXPECT_FALSE(fs::exists(folder / "Data/big.MPQ"));
  EXPECT_FALSE(fs::exists(folder / "Data/big.MPQ.aria2"));
  EXPECT_EQ(read_text(folder / "Wow.exe"), game[1].bytes);
  EXPECT_EQ(read_text(folder / "Interface.txt"), "the player's own file");
}

TEST_F(EngineControl, CancelOfAFreshDownloadKeepsAHomeFolderAndOtherFilesOfTheInstallFolder) {
  const auto game = make_game({{"Data/big.MPQ", 3'000'000}, {"Wow.exe", 200'000}});
  GameServer content(game);
  throttle(world);
  // A player who picked a folder above their home, which also holds another program's file.
  write_text(folder / "home" / "player" / ".profile", "the player's shell");
  write_text(folder / "home" / "player" / "Documents" / "letter.txt", "the player's letter");
  write_text(folder / "notes.txt", "another program's file");
  ASSERT_TRUE(start(8, game, content).ok);
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "Data/big.MPQ.aria2"); }));
  ASSERT_TRUE(world.call("cancel_install", {{"gameId", 8}, {"deleteFiles", true}}).ok);
  EXPECT_EQ(agent_transfers(world), 0u);
  EXPECT_EQ(read_text(folder / "home" / "player" / ".profile"), "the player's shell");
  EXPECT_EQ(read_text(folder / "home" / "player" / "Documents" / "letter.txt"),
            "the player's letter");
  EXPECT_EQ(read_text(folder / "notes.txt"), "another program's file");
  EXPECT_FALSE(fs::exists(folder / "Data"));
  EXPECT_FALSE(fs::exists(folder / "Wow.exe"));
  EXPECT_FALSE(fs::exists(folder / "Wow.exe.aria2"));
}

TEST_F(EngineControl, CancelDuringTheScanPhaseLeavesNoTransferAndNoFolder) {
  log::Capture capture;
  const auto game = make_game({{"Data/big.MPQ", 3'000'000}});
  GameServer content(game);
  throttle(world);
  ASSERT_TRUE(start(9, game, content).ok);
  // At once, before the hand-over is recorded (the run task is still on its way to the agent).
  ASSERT_TRUE(world.call("cancel_install", {{"gameId", 9}, {"deleteFiles", true}}).ok);
  EXPECT_EQ((*last_progress(world, 9))["error"], "cancelled");
  // Whatever reached the agent late is removed again, and the folder stays gone, once the run task
  // has ended (each of its ends logs).
  ASSERT_TRUE(eventually([&] {
    auto records = capture.records();
    return std::any_of(records.begin(), records.end(), [](const log::Record& r) {
      return r.message.starts_with("download left before its hand-over was recorded") ||
             r.message.starts_with("download started") ||
             r.message.starts_with("install task failed");
    });
  }));
  EXPECT_TRUE(eventually([&] { return agent_transfers(world) == 0 && !fs::exists(folder); }));
  EXPECT_TRUE(download::load_pending_downloads(world.app().stores)->empty());
}

TEST_F(EngineControl, RefusedConnectionIsRetriedThreeTimesThenFailsTheDownload) {
  log::Capture capture;
  const auto game = make_game({{"Wow.exe", 1000}});
  world.config().agent_max_tries = 1;
  const std::string closed = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/";
  ASSERT_TRUE(start(2, manifest_json(game), {closed}).ok);
  ASSERT_TRUE(
      eventually([&] { return last_state_is(world, 2, "failed"); }, std::chrono::seconds(60)));
  const auto last = *last_progress(world, 2);
  // The status says only "No URI available."; the agent printed why.
  EXPECT_EQ(last["error"],
            "download.error.network|raw=Failed to establish connection, cause: Connection refused")
      << dump_ordered(last);
  EXPECT_EQ(count_messages(capture, "per-file retry queued"), 3u);
  EXPECT_EQ(count_messages(capture, "retry: re-issued single-file download"), 3u);
  // The row stays, so the player can resume later.
  EXPECT_EQ(download::load_pending_downloads(world.app().stores)->size(), 1u);
  EXPECT_EQ(world.call("list_active_downloads").value, OrderedJson::array());
}

TEST_F(EngineControl, AMissingFileFailsAtOnceAndStopsTheOtherTransfers) {
  const auto game = make_game({{"Data/big.MPQ", 3'000'000}, {"Missing.MPQ", 1000}});
  GameServer content(game);
  content->set_fault("Missing.MPQ", {fakes::ContentFault::NotFound});
  throttle(world);
  ASSERT_TRUE(start(2, game, content).ok);
  ASSERT_TRUE(
      eventually([&] { return last_state_is(world, 2, "failed"); }, std::chrono::seconds(60)));
  EXPECT_TRUE((*last_progress(world, 2))["error"].get<std::string>().starts_with(
      "download.error.resource_not_found|raw="));
  EXPECT_EQ(content->stats("Missing.MPQ").requests,
            1u);  // neither the agent nor the engine asks again
  // The failure is told before the other transfers are removed.
  EXPECT_TRUE(eventually(
      [&] { return agent_transfers(world) == 0; }));  // the big file no longer downloads for nobody
  EXPECT_TRUE(fs::exists(folder / "Data/big.MPQ"));   // the partial file stays for a resume
  EXPECT_EQ(download::load_pending_downloads(world.app().stores)->size(), 1u);
}

// Bytes that match no piece hash are discarded by the agent (it prints "Invalid checksum"), and a
// body that breaks off ends the agent's own tries: either way the file is retried up to the cap,
// and a fault that goes away meanwhile lets the download complete.
TEST_F(EngineControl, FaultsThatSpoilEveryFetchAreRetriedUpToTheCapAndPassingOnesRecover) {
  struct Case {
    const char* name;
    fakes::FaultSpec fault;
    bool completes;
    const char* error = "";
  };
  const Case cases[] = {
      {"wrong bytes for ever",
       {fakes::ContentFault::WrongBytes},
       false,
       "download.error.checksum|raw=Invalid checksum index=0"},
      {"dropped body for ever",
       {.kind = fakes::ContentFault::DropMidBody, .after_bytes = 30'000},
       false,
       "download.error.network|raw=No URI available."},
      {"dropped body once",
       {.kind = fakes::ContentFault::DropMidBody, .after_bytes = 30'000, .times = 1},
       true},
      // The re-issue fetches the file again.
      {"wrong bytes once", {.kind = fakes::ContentFault::WrongBytes, .times = 1}, true},
  };
  std::uint32_t game_id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    const auto game = make_game({{"Wow.exe", 100'000}}, game_id);
    GameServer content(game);
    content->set_fault("Wow.exe", c.fault);
    world.config().agent_max_tries = 1;
    ASSERT_TRUE(world
                    .call("start_install", start_args(game_id, games.path() / c.name,
                                                      manifest_json(game), {content->base_url()}))
                    .ok);
    const std::string end = c.completes ? "completed" : "failed";
    ASSERT_TRUE(
        eventually([&] { return last_state_is(world, game_id, end); }, std::chrono::seconds(60)));
    if (c.completes) {
      EXPECT_EQ(read_text(games.path() / c.name / "Wow.exe"), game[0].bytes);
      EXPECT_EQ(count_messages(capture, "per-file retry queued"), 1u);
      EXPECT_EQ(content->stats("Wow.exe").requests, 2u);
    } else {
      EXPECT_EQ((*last_progress(world, game_id))["error"], c.error);
      EXPECT_EQ(count_messages(capture, "per-file retry queued"), 3u);
      EXPECT_EQ(content->stats("Wow.exe").requests, 4u);
      EXPECT_TRUE(eventually([&] { return agent_transfers(world) == 0; }));
      // The failed download keeps its row; forget it so the next case may start.
      ASSERT_TRUE(world.call("cancel_install", {{"gameId", game_id}}).ok);
    }
    ++game_id;
  }
}

// A folder whose entries cannot be renamed, even by root (who ignores modes): the immutable flag
// where the file system has it, read-only modes otherwise. Lifted again at the end of the scope.
class FrozenFolder {
 public:
  explicit FrozenFolder(const fs::path& folder) : folder_(folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    if (!immutable_ && ::geteuid() != 0) read_only_ = ::chmod(folder.c_str(), 0555) == 0;
  }
  ~FrozenFolder() {
    if (immutable_) {
      const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
    if (read_only_) ::chmod(folder_.c_str(), 0755);
  }
  bool frozen() const { return immutable_ || read_only_; }

 private:
  fs::path folder_;
  bool immutable_ = false;
  bool read_only_ = false;
};

TEST_F(EngineControl, ResumeWithAPendingStoreThatCannotBeReadNorMovedAsideFailsAndLeavesItAlone) {
  // As a launcher started again finds it: the store is read for the first time by the resume.
  const fs::path store = world.data_dir() / download::kPendingStoreFile;
  write_text(store, "{\"7\": [7, ");
  FrozenFolder frozen(world.data_dir());
  if (!frozen.frozen()) GTEST_SKIP() << "this file system cannot stop root renaming a file";
  auto refused = world.call("resume_install", {{"gameId", 7}});
  ASSERT_FALSE(refused.ok);
  const std::string text = message(refused);
  EXPECT_TRUE(text.starts_with("internal: read pending store: storage: open pending-downloads: "))
      << text;
  EXPECT_NE(text.find("could not be moved aside"), std::string::npos) << text;
  EXPECT_EQ(read_text(store), "{\"7\": [7, ");
  EXPECT_EQ(world.call("list_active_downloads").value, OrderedJson::array());
}

TEST_F(EngineControl, AgentStoppedWhileIdleIsStartedAgainByTheNextStart) {
  const auto game = make_game({{"Wow.exe", 1000}});
  GameServer content(game);
  ASSERT_TRUE(world.call("aria2_version").ok);
  ASSERT_TRUE(world.call("shutdown_download_service").ok);
  EXPECT_FALSE(world.service()->agent_alive->load());
  ASSERT_TRUE(start(2, game, content).ok);
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 2, "completed"); }));
  EXPECT_EQ(download::agent_records().recorded().size(), 1u);
}

TEST_F(EngineControl, AgentKilledMidDownloadIsRestartedAndTheDownloadCompletes) {
  log::Capture capture;
  const auto game = make_game({{"Data/big.MPQ", 2'500'000}, {"Wow.exe", 100'000}});
  GameServer content(game);
  throttle(world);
  ASSERT_TRUE(start(2, game, content).ok);
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 2, "downloading"); }));
  const int pid = download::agent_records().recorded().at(0).pid;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(
      eventually([&] { return last_state_is(world, 2, "completed"); }, std::chrono::seconds(90)));
  EXPECT_TRUE(
      capture.contains(log::Level::Warn, "aria2c is dead — attempting transparent respawn"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "aria2c respawned successfully"));
  const auto agents = download::agent_records().recorded();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_NE(agents[0].pid, pid);
  EXPECT_EQ(read_text(folder / "Data/big.MPQ"), game[0].bytes);
}

TEST_F(EngineControl, AGameBeingFinalisedIsLeftAloneByCancelAndNotStartedAgainByResume) {
  log::Capture capture;
  ASSERT_TRUE(world.call("aria2_version").ok);
  download::PendingDownload row;
  row.game_id = 4;
  row.install_path = (games.path() / "four").string();
  row.manifest = {download::ManifestEntry{"Wow.exe", std::string(64, '0'), 10, {}}};
  row.base_urls = {"http://127.0.0.1:1/"};
  ASSERT_TRUE(download::put_pending_download(world.app().stores, row).ok());
  world.service()->orchestrator->finalizing_games->games.insert(4);

  ASSERT_TRUE(world.call("cancel_install", {{"gameId", 4}, {"deleteFiles", true}}).ok);
  EXPECT_TRUE(capture.contains(log::Level::Info, "cancel: ignored (download already finalizing)"));
  EXPECT_TRUE(progress_events(world, 4).empty());
  EXPECT_EQ(download::load_pending_downloads(world.app().stores)->size(), 1u);
  EXPECT_EQ(message(world.call("resume_install", {{"gameId", 4}})),
            "invalid input: game 4 already has a download in progress");
  EXPECT_EQ(message(world.call("pause_install", {{"gameId", 4}})),
            "invalid input: no active download for game 4");
  EXPECT_EQ(world.call("list_active_downloads").value, OrderedJson::array());
  EXPECT_EQ(world.call("list_pending_downloads").value.size(), 1u);

  // Once it is over, a cancel forgets the row (no folder existed: no warning).
  world.service()->orchestrator->finalizing_games->games.erase(4);
  ASSERT_TRUE(world.call("cancel_install", {{"gameId", 4}, {"deleteFiles", true}}).ok);
  EXPECT_EQ((*last_progress(world, 4))["error"], "cancelled");
  for (const auto& record : capture.records())
    EXPECT_FALSE(record.message.starts_with("failed to wipe install dir"));
  EXPECT_TRUE(download::load_pending_downloads(world.app().stores)->empty());
}

Json agent_option(AgentWorld& world, const std::string& name) {
  auto options = world.run(download::aria2_rpc_call_with_token<Json>(
      *world.service()->rpc, "aria2.getGlobalOption", Json::array()));
  return options.ok() ? (*options)[name] : Json();
}

// Against a server that limits every connection, one more file at a time is faster: the tuner's
// trial is kept. When the agent then stops answering, the tuner drops back to one file.
TEST_F(EngineControl,
       TunerRaisesConcurrencyAgainstAPerConnectionLimitAndDropsItWhenTheAgentIsUnhealthy) {
  log::Capture capture;
  const auto game = make_game(
      {{"a.MPQ", 4'000'000}, {"b.MPQ", 4'000'000}, {"c.MPQ", 4'000'000}, {"d.MPQ", 4'000'000}});
  GameServer content(game);
  content->set_rate(200'000);
  ASSERT_TRUE(start(2, game, content).ok);
  ASSERT_TRUE(eventually([&] { return capture.contains(log::Level::Info, "tuner: initialized"); }));
  const std::string initial = agent_option(world, "max-concurrent-downloads").get<std::string>();
  ASSERT_TRUE(eventually([&] { return capture.contains(log::Level::Info, "tuner: bump kept"); },
                         std::chrono::seconds(60)));
  EXPECT_EQ(agent_option(world, "max-concurrent-downloads"),
            std::to_string(std::stoi(initial) + 1));

  // Stopped longer than a poll's 10 s limit: one failed poll, an unhealthy tick.
  const int pid = download::agent_records().recorded().at(0).pid;
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const bool failed = eventually(
      [&] { return count_messages(capture, "tuner: RPC unhealthy → reset to min concurrent") > 0; },
      std::chrono::seconds(30));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(failed);
  ASSERT_TRUE(eventually([&] { return agent_option(world, "max-concurrent-downloads") == "1"; }));
  ASSERT_TRUE(world.call("cancel_install", {{"gameId", 2}}).ok);
}

}  // namespace
}  // namespace velkarune::testing
