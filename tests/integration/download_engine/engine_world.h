#pragma once
// A small game for the engine's tests: files of random bytes with their real SHA-256, the manifest
// the page would send, and a content server of our own that serves them with HTTP Range, counts
// requests per file and plays scripted faults.

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include <httplib.h>

#include "integration/download_agent/agent_world.h"
#include "download/manifest.h"

namespace velkarune::testing {

struct GameFile {
  std::string path;
  std::string bytes;
};

inline std::vector<GameFile> make_game(const std::vector<std::pair<std::string, std::size_t>>& files,
                                       std::uint32_t seed = 1) {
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
    manifest.push_back({{"path", file.path}, {"sha256", hash}, {"size", file.bytes.size()}, {"chunkHashes", {hash}}});
  }
  return manifest;
}

enum class Fault { None, NotFound, WrongBytes };

class ContentServer {
 public:
  explicit ContentServer(std::vector<GameFile> game) : game_(std::move(game)) {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::string path = request.path.substr(1);
      Fault fault = Fault::None;
      {
        std::lock_guard lock(mutex_);
        ++requests_[path];
        if (auto it = faults_.find(path); it != faults_.end()) fault = it->second;
      }
      for (const auto& file : game_) {
        if (file.path != path) continue;
        if (fault == Fault::NotFound) break;
        std::string bytes = file.bytes;
        if (fault == Fault::WrongBytes) std::reverse(bytes.begin(), bytes.end());
        const std::size_t rate = rate_per_connection_;
        if (rate == 0) {
          response.set_content(bytes, "application/octet-stream");
          return;
        }
        // Each connection gets at most `rate` bytes per second, in slices of a twentieth of it.
        auto shared = std::make_shared<std::string>(std::move(bytes));
        response.set_content_provider(shared->size(), "application/octet-stream",
                                      [shared, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                        const std::size_t slice = std::min(length, std::max<std::size_t>(rate / 20, 1));
                                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                        return sink.write(shared->data() + offset, slice);
                                      });
        return;
      }
      response.status = 404;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ContentServer() {
    server_.stop();
    thread_.join();
  }
  // Bytes per second per connection; 0 for no limit. Set before the first request.
  void limit_per_connection(std::size_t rate) { rate_per_connection_ = rate; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  void fault(const std::string& path, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[path] = fault;
  }
  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
  }
  int total_requests() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [path, count] : requests_) total += count;
    return total;
  }

 private:
  std::vector<GameFile> game_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<std::size_t> rate_per_connection_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, int> requests_;
};

// The "download:progress" payloads sent so far for one game, in order.
inline std::vector<OrderedJson> progress_events(AgentWorld& world, std::uint32_t game_id) {
  world.settle();
  std::vector<OrderedJson> out;
  for (const auto& event : world.shell().events()) {
    if (event.name == "download:progress" && event.payload["gameId"] == game_id) out.push_back(event.payload);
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

inline Json start_args(std::uint32_t game_id, const std::filesystem::path& folder, const Json& manifest,
                       const std::vector<std::string>& base_urls) {
  return {{"gameId", game_id}, {"installPath", folder.string()}, {"language", "enUS"}, {"executable", "Wow.exe"},
          {"manifest", manifest}, {"baseUrls", base_urls}};
}

// The agent's transfers, active, waiting and stopped.
inline std::size_t agent_transfers(AgentWorld& world) {
  auto service = world.service();
  const auto& client = *service->rpc;
  std::size_t count = 0;
  for (const char* method : {"aria2.tellActive", "aria2.tellWaiting", "aria2.tellStopped"}) {
    Json params = std::string(method) == "aria2.tellActive" ? Json::array({Json::array({"gid"})})
                                                            : Json::array({0, 1000, Json::array({"gid"})});
    auto listed = world.run(download::aria2_rpc_call_with_token<Json>(client, method, params));
    if (listed.ok()) count += listed->size();
  }
  return count;
}

}  // namespace velkarune::testing
