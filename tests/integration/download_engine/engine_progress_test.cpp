// The figures a page is shown, against nginx serving a game of 100 MiB pieces to the real agent
// under a speed limit: the speed agrees with the bytes nginx sends over a steady stretch, and the
// completed bytes never fall, across a restart of the launcher whose agent was killed with it (its
// control file may be gone, so the agent's re-check keeps only the whole pieces on disk).

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "download/speed_meter.h"
#include "engine_world.h"
#include "fixture_game.h"
#include "platform/agent_processes.h"
#include "support/harness_process.h"
#include "support/nginx_server.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kPiece = fakes::kFixturePieceBytes;

// A game of one executable and one large file of 100 MiB pieces.
fakes::FixtureGame write_game(const fs::path& folder, std::uint64_t large) {
  return fakes::write_fixture_game(folder, {.seed = 7,
                                            .executable = "Wow.exe",
                                            .files = 0,
                                            .folders = 0,
                                            .large_files = {large},
                                            .archives = {}});
}

std::string sha256_of(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return fmt::format("{:02x}", fmt::join(digest, digest + SHA256_DIGEST_LENGTH, ""));
}

// What a re-check can keep of the game in the folder: the whole pieces that match their hashes.
std::uint64_t verified_bytes_on_disk(const fs::path& folder, const fakes::FixtureGame& game) {
  std::uint64_t total = 0;
  for (const auto& file : game.files) {
    std::ifstream in(folder / file.path, std::ios::binary);
    if (!in) continue;
    for (std::size_t i = 0; i < file.chunk_hashes.size(); ++i) {
      const std::uint64_t length = std::min(kPiece, file.size - i * kPiece);
      std::string piece(length, '\0');
      if (!in.read(piece.data(), static_cast<std::streamsize>(length))) break;
      if (sha256_of(piece) == file.chunk_hashes[i]) total += length;
    }
  }
  return total;
}

std::uint64_t u64(const OrderedJson& payload, const char* key) {
  return payload[key].get<std::uint64_t>();
}

// The game's events from the index on; waits (bounded) until there are at least `count`.
std::vector<OrderedJson> events_from(AgentWorld& world, std::uint32_t game_id, std::size_t from,
                                     std::size_t count) {
  std::vector<OrderedJson> events;
  eventually(
      [&] {
        events = progress_events(world, game_id);
        return events.size() >= from + count;
      },
      std::chrono::seconds(60));
  return std::vector<OrderedJson>(
      events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end());
}

// Over a steady stretch: the mean of the events' speeds, and the mean of what nginx delivered
// over the window before each of those events (the span the launcher measures over), in bytes per
// second. The agent's limiter takes
// some seconds to settle after a start.
struct Stretch {
  double shown = 0;
  double served = 0;
};
Stretch measure_stretch(AgentWorld& world, const NginxServer& nginx, std::uint32_t game_id) {
  events_from(world, game_id, progress_events(world, game_id).size(), 12);  // settling
  struct Sample {
    OrderedJson event;
    std::uint64_t delivered;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Sample> samples;
  std::size_t seen = progress_events(world, game_id).size();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (samples.size() < 24 && std::chrono::steady_clock::now() < end) {
    const auto events = progress_events(world, game_id);
    if (events.size() == seen) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a short pause between looks
      continue;
    }
    const std::uint64_t delivered = nginx.bytes_delivered();
    seen = events.size();
    samples.push_back({events.back(), delivered, std::chrono::steady_clock::now()});
  }
  Stretch stretch;
  std::size_t counted = 0;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    if (samples[k].event["state"] != "downloading") {
      ADD_FAILURE() << "the download left its steady part: " << samples[k].event.dump();
      return stretch;
    }
    std::size_t back = k;
    while (back > 0 && samples[k].at - samples[back].at < download::kSpeedWindow) --back;
    if (samples[k].at - samples[back].at < download::kSpeedWindow) continue;
    const double seconds = std::chrono::duration<double>(samples[k].at - samples[back].at).count();
    stretch.served += static_cast<double>(samples[k].delivered - samples[back].delivered) / seconds;
    stretch.shown += static_cast<double>(u64(samples[k].event, "downloadSpeed"));
    ++counted;
  }
  EXPECT_GE(counted, 8u) << "too few events in 60 s";
  if (counted > 0) {
    stretch.shown /= static_cast<double>(counted);
    stretch.served /= static_cast<double>(counted);
  }
  return stretch;
}

void expect_agrees(const Stretch& stretch, const char* label) {
  EXPECT_NEAR(stretch.shown, stretch.served, 0.10 * stretch.served)
      << label << ": shown " << stretch.shown / kMiB << " MiB/s, served " << stretch.served / kMiB
      << " MiB/s";
}

TEST(EngineProgress, TheSpeedShownIsTheSpeedThatArrivesAtTwoAndEightMiBPerSecond) {
  TempDir served;
  const auto game = write_game(served.path() / "game", 300 * kMiB);
  NginxServer nginx({.root = game.folder});
  AgentWorld world;
  TempDir games;
  const fs::path folder = games.path() / "Wrath";

  // Each limit from a fresh start: a limit raised in the middle leaves the agent some seconds of
  // catching up on what the socket buffers hold.
  for (const std::uint32_t limit : {2u, 8u}) {
    ASSERT_TRUE(world.call("set_download_speed_limit", {{"value", limit}}).ok);
    ASSERT_TRUE(
        world.call("start_install", start_args(41, folder, game.manifest(), {nginx.base_url()}))
            .ok);
    ASSERT_TRUE(eventually([&] { return last_state_is(world, 41, "downloading"); },
                           std::chrono::seconds(30)));
    expect_agrees(measure_stretch(world, nginx, 41), limit == 2 ? "2 MiB/s" : "8 MiB/s");
    ASSERT_TRUE(world.call("cancel_install", {{"gameId", 41}, {"deleteFiles", true}}).ok);
  }
}

TEST(EngineProgress, AResumeAfterARestartNeverShowsLessThanBeforeNorThanTheDiskHolds) {
  TempDir served;
  const auto game = write_game(served.path() / "game", 350 * kMiB);
  const fakes::FixtureFile& large = *std::find_if(
      game.files.begin(), game.files.end(), [](const auto& file) { return file.size > kPiece; });
  ASSERT_EQ(large.chunk_hashes.size(), 4u);
  const std::uint64_t total = game.total_bytes;
  NginxServer nginx({.root = game.folder});
  TempDir data;
  TempDir games;
  const fs::path folder = games.path() / "Wrath";
  {
    // A repair: the first piece of the large file is there already.
    std::ifstream in(game.folder / large.path, std::ios::binary);
    std::string first(kPiece, '\0');
    ASSERT_TRUE(in.read(first.data(), static_cast<std::streamsize>(first.size())));
    fs::create_directories((folder / large.path).parent_path());
    write_text(folder / large.path, first);
  }
  const fs::path rows = data.path() / "com.velkarune.launcher" / "downloads.json";
  auto stored_bytes = [&]() -> std::uint64_t {
    auto parsed = parse_json(read_text(rows));
    if (!parsed || !parsed->contains("51")) return 0;
    return (*parsed)["51"].value("last_completed_bytes", std::uint64_t{0});
  };
  const std::uint16_t port = free_loopback_port();
  int agent = 0;
  {
    TempDir runtime;
    HarnessProcess first(
        LAUNCHER_HARNESS_PATH, data.path(),
        {"XDG_RUNTIME_DIR=" + runtime.path().string(),
         "VELKARUNE_AGENT_RPC_PORT=" + std::to_string(port), "VELKARUNE_LOG=error"});
    first.send({{"id", 1}, {"cmd", "set_download_speed_limit"}, {"args", {{"value", 8}}}});
    first.send({{"id", 2},
                {"cmd", "start_install"},
                {"args", start_args(51, folder, game.manifest(), {nginx.base_url()})}});
    // Into the second piece, and that written to the row, before the launcher is killed.
    ASSERT_TRUE(first.read_until([&](const Json& line) {
      return line.value("event", "") == "download:progress" &&
             line["payload"]["state"] == "downloading" &&
             line["payload"]["completedBytes"].get<std::uint64_t>() > kPiece + 4 * kMiB &&
             stored_bytes() > kPiece + kMiB;
    }));
    const auto agents =
        platform::AgentProcesses(runtime / "com.velkarune.launcher.agents").recorded();
    ASSERT_EQ(agents.size(), 1u);
    agent = agents[0].pid;
    first.kill_hard();
  }
  if (!eventually([&] { return !process_alive(agent); })) {
    ::kill(agent, SIGKILL);
    FAIL() << "the agent outlived the launcher";
  }
  const std::uint64_t on_disk = verified_bytes_on_disk(folder, game);
  ASSERT_GE(on_disk, kPiece);

  AgentWorld world("aria2c", true, data.path() / "com.velkarune.launcher");
  world.config().agent_rpc_port = port;
  auto pending = world.call("list_pending_downloads");
  ASSERT_TRUE(pending.ok) << pending.value.dump();
  ASSERT_EQ(pending.value.size(), 1u);
  const std::uint64_t card = u64(pending.value[0], "lastCompletedBytes");
  EXPECT_EQ(u64(pending.value[0], "totalBytes"), total);
  EXPECT_GE(card, on_disk);

  ASSERT_TRUE(world.call("resume_install", {{"gameId", 51}}).ok);
  // The figure holds while the agent re-checks, then moves on past the card.
  ASSERT_TRUE(eventually(
      [&] {
        auto last = last_progress(world, 51);
        return last && (*last)["state"] == "downloading" &&
               u64(*last, "completedBytes") > card + 8 * kMiB;
      },
      std::chrono::seconds(60)));
  expect_agrees(measure_stretch(world, nginx, 51), "8 MiB/s after the resume");

  const auto events = progress_events(world, 51);
  ASSERT_FALSE(events.empty());
  std::uint64_t shown = card;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& event = events[i];
    EXPECT_EQ(u64(event, "totalBytes"), total) << i << ": " << event.dump();
    EXPECT_GE(u64(event, "completedBytes"), std::max(shown, on_disk)) << i << ": " << event.dump();
    shown = std::max(shown, u64(event, "completedBytes"));
  }
  EXPECT_EQ(u64(events.front(), "completedBytes"), card);

  EXPECT_TRUE(world.call("cancel_install", {{"gameId", 51}, {"deleteFiles", true}}).ok);
}

}  // namespace
}  // namespace velkarune::testing
