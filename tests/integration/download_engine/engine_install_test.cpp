// Installing and repairing a game with the real agent: the events from start to completion, the
// files on disk, the pending row, what a repair fetches, and the refusals of a start.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "download/store.h"
#include "engine_world.h"
#include "support/log_records.h"
#include "support/second_user.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;

std::vector<GameFile> small_game() {
  return make_game(
      {{"Wow.exe", 300'000}, {"Data/common.MPQ", 700'000}, {"Data/enUS/locale.MPQ", 50'000}});
}

void expect_installed(const fs::path& folder, const std::vector<GameFile>& game) {
  for (const auto& file : game) {
    ASSERT_TRUE(fs::exists(folder / file.path)) << file.path;
    EXPECT_EQ(read_text(folder / file.path), file.bytes) << file.path;
    EXPECT_FALSE(fs::exists(folder / (file.path + ".aria2"))) << file.path;
  }
}

using EngineInstall = EngineTest;

TEST_F(EngineInstall, FreshInstallRunsFromScanningToCompletedAndForgetsItsRow) {
  const auto game = small_game();
  GameServer content(game);

  auto started = start(12, game, content);
  ASSERT_TRUE(started.ok) << started.value.dump();
  EXPECT_EQ(started.value, nullptr);
  // The row exists from the start on, with the page's data.
  auto rows = download::load_pending_downloads(world.app().stores);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].install_path, folder.string());
  EXPECT_EQ(world.call("list_active_downloads").value, OrderedJson::array({12}));

  ASSERT_TRUE(eventually([&] { return last_state_is(world, 12, "completed"); }));
  expect_installed(folder, game);

  const auto events = progress_events(world, 12);
  ASSERT_GE(events.size(), 4u);
  // The first event is the registration's, with nothing known yet.
  EXPECT_EQ(
      dump_ordered(events[0]),
      R"({"gameId":12,"state":"scanning","completedBytes":0,"totalBytes":1050000,"downloadSpeed":0,)"
      R"("activeChunks":0,"scannedFiles":0,"totalFiles":0,"error":null})");
  // The hand-over's: the agent verifies what the pre-scan found (nothing here, so all files count).
  EXPECT_EQ(events[1]["state"], "scanning");
  EXPECT_EQ(events[1]["totalFiles"], 3);
  std::size_t extracting = 0;
  for (const auto& event : events) {
    EXPECT_NE(event["state"], "failed") << dump_ordered(event);
    EXPECT_NE(event["state"], "pending");
    if (event["state"] == "extracting") {
      ++extracting;
      EXPECT_EQ(event["completedBytes"], 1050000);
      EXPECT_EQ(event["totalBytes"], 1050000);
    }
  }
  EXPECT_GE(extracting, 1u);
  EXPECT_EQ(events.back()["completedBytes"], 1050000);

  EXPECT_TRUE(download::load_pending_downloads(world.app().stores)->empty());
  EXPECT_EQ(world.call("list_active_downloads").value, OrderedJson::array());
  EXPECT_EQ(world.call("list_pending_downloads").value, OrderedJson::array());
  EXPECT_EQ(agent_transfers(world), 0u);  // the finished results are dropped too
}

TEST_F(EngineInstall, RepairFetchesNothingWhenCompleteAndExactlyTheBrokenFilesOtherwise) {
  const auto game = small_game();
  GameServer content(game);
  for (const auto& file : game) {
    fs::create_directories((folder / file.path).parent_path());
    write_text(folder / file.path, file.bytes);
  }

  ASSERT_TRUE(start(3, game, content).ok);
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 3, "completed"); }));
  EXPECT_EQ(content->total_requests(), 0u);
  expect_installed(folder, game);
  // The hand-over's scanning event counts the files the pre-scan found.
  EXPECT_EQ(progress_events(world, 3)[1]["totalFiles"], 3);

  // One file with the right length and wrong bytes, one file missing.
  std::string spoiled = game[1].bytes;
  spoiled[1000] ^= 0x5a;
  write_text(folder / game[1].path, spoiled);
  fs::remove(folder / game[2].path);
  ASSERT_TRUE(start(3, game, content).ok);
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 3, "completed"); }));
  expect_installed(folder, game);
  EXPECT_EQ(content->stats("Wow.exe").requests, 0u);
  EXPECT_GE(content->stats("Data/common.MPQ").requests, 1u);
  EXPECT_GE(content->stats("Data/enUS/locale.MPQ").requests, 1u);
}

TEST_F(EngineInstall, AGameOfMoreFilesThanTheAgentKeepsResultsForByDefaultCompletes) {
  // The agent's default keeps 1000 finished results; tiny files keep the run short.
  std::vector<std::pair<std::string, std::size_t>> shape;
  for (int i = 0; i < 2000; ++i)
    shape.emplace_back(fmt::format("Data/{:02}/f{:04}.bin", i / 100, i), 16 + i % 48);
  const auto game = make_game(shape);
  GameServer content(game);

  ASSERT_TRUE(start(6, game, content).ok);
  ASSERT_TRUE(
      eventually([&] { return last_state_is(world, 6, "completed"); }, std::chrono::minutes(5)))
      << dump_ordered(last_progress(world, 6).value_or(OrderedJson()));
  expect_installed(folder, game);
  for (const auto& event : progress_events(world, 6))
    EXPECT_NE(event["state"], "failed") << dump_ordered(event);
  EXPECT_EQ(agent_transfers(world), 0u);
}

TEST_F(EngineInstall, AGameOfTwentyThousandFilesIsHandedOverInPartsAndInstalls) {
  // About 530 bytes of Metalink a file: some 10 MB, past what the agent reads in one request.
  log::Capture capture;
  std::vector<std::pair<std::string, std::size_t>> shape;
  for (int i = 0; i < 20'000; ++i)
    shape.emplace_back(fmt::format("Data/{:03}/f{:05}.bin", i / 200, i), 8 + i % 24);
  const auto game = make_game(shape, 20);
  GameServer content(game);

  ASSERT_TRUE(start(7, game, content).ok);
  ASSERT_TRUE(
      eventually([&] { return last_state_is(world, 7, "completed"); }, std::chrono::minutes(10)))
      << dump_ordered(last_progress(world, 7).value_or(OrderedJson()));
  EXPECT_EQ(count_messages(capture,
                           "hand-over: the document passes the agent's request limit, sent in "
                           "parts"),
            1u);
  expect_installed(folder, game);
  for (const auto& event : progress_events(world, 7))
    EXPECT_NE(event["state"], "failed") << dump_ordered(event);
  EXPECT_EQ(agent_transfers(world), 0u);
}

TEST_F(EngineInstall, FileInAnotherLetterCaseIsRepairedInPlaceAndBackslashPathsJoinAsFolders) {
  const auto game = small_game();
  GameServer content(game);
  // On disk as a Windows install copied over would be: other letter case, one file broken.
  fs::create_directories(folder / "data" / "ENUS");
  write_text(folder / "WOW.EXE", game[0].bytes);
  std::string spoiled = game[1].bytes;
  spoiled[5] ^= 1;
  write_text(folder / "data" / "Common.mpq", spoiled);
  Json manifest = manifest_json(game);
  manifest[2]["path"] = "Data\\enUS\\locale.MPQ";

  ASSERT_TRUE(start(4, manifest, {content->base_url()}).ok);
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 4, "completed"); }));
  EXPECT_EQ(read_text(folder / "data" / "Common.mpq"), game[1].bytes);
  EXPECT_EQ(read_text(folder / "data" / "ENUS" / "locale.MPQ"), game[2].bytes);
  EXPECT_FALSE(fs::exists(folder / "Data"));
  EXPECT_FALSE(fs::exists(folder / "Wow.exe"));
  EXPECT_EQ(content->stats("Wow.exe").requests, 0u);
}

// A game folder shared with another local user, who plants a link in it ("data -> a folder of
// yours", as "Data -> ~you/.config/autostart" would be): it would lead the agent's writes out of
// the folder. The install is refused naming the link before the agent gets a file, and nothing is
// written where the link points. Matched ignoring case as the files are.
TEST_F(EngineInstall, ALinkAnotherUserPlantedOnTheWayToAGameFileRefusesTheInstall) {
  std::string why_not;
  const auto other = second_local_user(why_not);
  ASSERT_TRUE(other) << why_not;
  const auto game = small_game();
  GameServer content(game);
  TempDir decoy;
  write_text(decoy / "notes.txt", "mine");
  fs::create_directories(folder);
  fs::permissions(games.path(), fs::perms(0755));
  fs::permissions(folder, fs::perms(0777));  // the shared folder
  ASSERT_EQ(run_as(*other, {"ln", "-s", decoy.path().string(), (folder / "data").string()}), 0);
  ASSERT_TRUE(fs::is_symlink(folder / "data"));

  ASSERT_TRUE(start(21, game, content).ok);
  ASSERT_TRUE(eventually([&] { return last_state_is(world, 21, "failed"); }));
  EXPECT_EQ(last_progress(world, 21).value()["error"],
            "download.error.link_in_install_folder|raw=" + (folder / "data").string());
  std::vector<std::string> in_decoy;
  for (const auto& entry : fs::directory_iterator(decoy.path()))
    in_decoy.push_back(entry.path().filename());
  EXPECT_EQ(in_decoy, std::vector<std::string>{"notes.txt"});
  EXPECT_FALSE(fs::exists(folder / "Wow.exe"));  // nothing was handed to the agent
  EXPECT_EQ(agent_transfers(world), 0u);
  for (const auto& file : game) EXPECT_EQ(content->stats(file.path).requests, 0u) << file.path;
  EXPECT_TRUE(download::load_pending_downloads(world.app().stores)->empty());
}

// The page lists the direct server first. The proxy setting, read when the command comes, offers
// the servers to the agent in reverse: for a start and for a resume from the pending row alike.
TEST_F(EngineInstall, TheProxySettingOffersTheServersInReverseToAStartAndToAResumeFromItsRow) {
  const auto game = make_game({{"Data/big.MPQ", 4'000'000}});
  GameServer direct(game);
  GameServer proxy(game);
  direct->set_rate(100'000);
  proxy->set_rate(100'000);
  const std::vector<std::string> listed = {direct->base_url(), proxy->base_url()};
  const std::vector<std::string> reversed = {proxy->base_url(), direct->base_url()};
  auto offered = [&](std::uint32_t game_id) {
    auto table = world.service()->orchestrator->active_downloads;
    return world.run([](std::shared_ptr<download::ActiveDownloads> active,
                        std::uint32_t id) -> Task<std::vector<std::string>> {
      auto downloads = co_await active->read();
      const download::ActiveDownload* entry = downloads.find(id);
      co_return entry && !entry->gids.empty() ? entry->base_urls : std::vector<std::string>();
    }(table, game_id));
  };

  struct Case {
    std::uint32_t game_id;
    bool proxy_setting;
    bool from_row;
    const std::vector<std::string>& expected;
  };
  for (const Case& c : {Case{11, false, false, listed}, Case{12, true, false, reversed},
                        Case{13, false, true, listed}, Case{14, true, true, reversed}}) {
    SCOPED_TRACE(c.game_id);
    log::Capture capture;
    world.store_setting("force_russian_proxy", c.proxy_setting);
    const fs::path game_folder = games.path() / std::to_string(c.game_id);
    if (c.from_row) {
      ASSERT_TRUE(world.call("aria2_version").ok);
      download::PendingDownload row;
      row.game_id = c.game_id;
      row.install_path = game_folder.string();
      row.manifest = {download::ManifestEntry{game[0].path,
                                              sha256_hex(game[0].bytes),
                                              game[0].bytes.size(),
                                              {sha256_hex(game[0].bytes)}}};
      row.base_urls = listed;
      ASSERT_TRUE(download::put_pending_download(world.app().stores, row).ok());
      ASSERT_TRUE(world.call("resume_install", {{"gameId", c.game_id}}).ok);
    } else {
      ASSERT_TRUE(world
                      .call("start_install",
                            start_args(c.game_id, game_folder, manifest_json(game), listed))
                      .ok);
    }
    ASSERT_TRUE(eventually([&] { return !offered(c.game_id).empty(); }));
    EXPECT_EQ(offered(c.game_id), c.expected);
    EXPECT_EQ(capture.contains(log::Level::Info, "geolocation: routing through proxy first"),
              c.proxy_setting);
    ASSERT_TRUE(world.call("cancel_install", {{"gameId", c.game_id}, {"deleteFiles", true}}).ok);
  }
}

TEST_F(EngineInstall, RefusalsOfAStart) {
  const auto game = small_game();
  const Json manifest = manifest_json(game);
  auto message = [](const CommandReply& reply) {
    return reply.value["message"].get<std::string>();
  };

  // Another game's row: refused before the manifest is looked at.
  download::PendingDownload row;
  row.game_id = 3;
  row.install_path = (games.path() / "three").string();
  row.manifest = {download::ManifestEntry{"Wow.exe", std::string(64, '0'), 10, {}}};
  row.base_urls = {"http://127.0.0.1:1/"};
  ASSERT_TRUE(download::put_pending_download(world.app().stores, row).ok());
  auto refused = world.call("start_install",
                            start_args(5, games.path() / "five", Json::array(), {"http://x/"}));
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(message(refused), "invalid input: another:3");
  EXPECT_EQ(download::load_pending_downloads(world.app().stores)->size(), 1u);
  ASSERT_TRUE(download::remove_pending_download(world.app().stores, 3).ok());

  EXPECT_EQ(message(world.call("start_install",
                               start_args(5, games.path(), Json::array(), {"http://x/"}))),
            "invalid input: manifest is empty");
  EXPECT_EQ(message(world.call("start_install", start_args(5, games.path(), manifest, {}))),
            "invalid input: base_urls is empty");
  EXPECT_EQ(message(world.call("pause_install", {{"gameId", 5}})),
            "invalid input: no active download for game 5");
  EXPECT_EQ(message(world.call("resume_install", {{"gameId", 5}})),
            "invalid input: no pending download for game 5");
  Json upper = start_args(5, games.path(), manifest, {"http://x/"});
  upper["variant"] = "LIVE";
  EXPECT_FALSE(world.call("start_install", upper).ok);

  // A server that never sends a body keeps the first start in the table.
  GameServer silent(game);
  for (const auto& file : game) silent->set_fault(file.path, {fakes::ContentFault::Stall});
  const std::string base = silent->base_url();
  ASSERT_TRUE(
      world.call("start_install", start_args(5, games.path() / "five", manifest, {base})).ok);
  EXPECT_EQ(
      message(world.call("start_install", start_args(5, games.path() / "five", manifest, {base}))),
      "invalid input: game 5 already has a download in progress");
  EXPECT_EQ(
      message(world.call("start_install", start_args(6, games.path() / "six", manifest, {base}))),
      "invalid input: another:5");
  auto pending = world.call("list_pending_downloads");
  ASSERT_EQ(pending.value.size(), 1u);
  EXPECT_EQ(dump_ordered(pending.value[0]),
            R"({"gameId":5,"totalBytes":1050000,"totalFiles":3,"lastCompletedBytes":0})");
  ASSERT_TRUE(world.call("cancel_install", {{"gameId", 5}}).ok);
}

}  // namespace
}  // namespace velkarune::testing
