#pragma once
// A small game for the engine's tests: files of random bytes with their real SHA-256, the manifest
// the page would send, the content stand-in serving them, and the fixture every engine test starts
// from: one launcher's download side and a folder for the games.

#include <random>

#include <gtest/gtest.h>

#include "content_server.h"
#include "download/manifest.h"
#include "integration/download_agent/agent_world.h"

namespace velkarune::testing {

struct GameFile {
  std::string path;
  std::string bytes;
};

inline std::vector<GameFile> make_game(
    const std::vector<std::pair<std::string, std::size_t>>& files, std::uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::vector<GameFile> out;
  for (const auto& [path, size] : files) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    out.push_back({path, std::move(bytes)});
  }
  return out;
}

inline Json manifest_json(const std::vector<GameFile>& game) {
  Json manifest = Json::array();
  for (const auto& file : game) {
    const std::string hash = sha256_hex(file.bytes);
    manifest.push_back({{"path", file.path},
                        {"sha256", hash},
                        {"size", file.bytes.size()},
                        {"chunkHashes", {hash}}});
  }
  return manifest;
}

// The game's files written below a folder of their own and served from there by the content
// stand-in (Range, per-connection rate, scripted faults, per-path counts): content->base_url(),
// content->set_fault(path, {fakes::ContentFault::NotFound}), content->stats(path).requests.
class GameServer {
 public:
  explicit GameServer(const std::vector<GameFile>& game) : server_(written(root_.path(), game)) {}
  fakes::ContentServer* operator->() { return &server_; }

 private:
  static std::filesystem::path written(const std::filesystem::path& root,
                                       const std::vector<GameFile>& game) {
    for (const auto& file : game) {
      std::filesystem::create_directories((root / file.path).parent_path());
      write_text(root / file.path, file.bytes);
    }
    return root;
  }

  TempDir root_;
  fakes::ContentServer server_;
};

// The "download:progress" payloads sent so far for one game, in order.
inline std::vector<OrderedJson> progress_events(AgentWorld& world, std::uint32_t game_id) {
  world.settle();
  std::vector<OrderedJson> out;
  for (const auto& event : world.shell().events()) {
    if (event.name == "download:progress" && event.payload["gameId"] == game_id)
      out.push_back(event.payload);
  }
  return out;
}

inline std::optional<OrderedJson> last_progress(AgentWorld& world, std::uint32_t game_id) {
  auto events = progress_events(world, game_id);
  if (events.empty()) return std::nullopt;
  return events.back();
}

inline bool last_state_is(AgentWorld& world, std::uint32_t game_id, const std::string& state) {
  auto last = last_progress(world, game_id);
  return last && (*last)["state"] == state;
}

inline Json start_args(std::uint32_t game_id, const std::filesystem::path& folder,
                       const Json& manifest, const std::vector<std::string>& base_urls) {
  return {{"gameId", game_id},       {"installPath", folder.string()}, {"language", "enUS"},
          {"executable", "Wow.exe"}, {"manifest", manifest},           {"baseUrls", base_urls}};
}

// The agent's transfers, active, waiting and stopped.
inline std::size_t agent_transfers(AgentWorld& world) {
  auto service = world.service();
  const auto& client = *service->rpc;
  std::size_t count = 0;
  for (const char* method : {"aria2.tellActive", "aria2.tellWaiting", "aria2.tellStopped"}) {
    Json params = std::string(method) == "aria2.tellActive"
                      ? Json::array({Json::array({"gid"})})
                      : Json::array({0, 1000, Json::array({"gid"})});
    auto listed = world.run(download::aria2_rpc_call_with_token<Json>(client, method, params));
    if (listed.ok()) count += listed->size();
  }
  return count;
}

class EngineTest : public ::testing::Test {
 protected:
  CommandReply start(std::uint32_t game_id, const Json& manifest,
                     const std::vector<std::string>& base_urls) {
    return world.call("start_install", start_args(game_id, folder, manifest, base_urls));
  }
  CommandReply start(std::uint32_t game_id, const std::vector<GameFile>& game,
                     GameServer& content) {
    return start(game_id, manifest_json(game), {content->base_url()});
  }

  AgentWorld world;
  TempDir games;
  const std::filesystem::path folder = games.path() / "Wrath";
};

}  // namespace velkarune::testing
