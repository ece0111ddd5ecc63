/*
 * Stops transfers in the agent and polls until they have ended, tells whether the agent still
 * knows a set of GIDs, and passes on a new concurrency limit. Removal and the knowledge check
 * share one status query, in which an empty string marks a GID answered with a fault: removal
 * takes it as stopped, the check as unknown. A query that fails as a whole gets the cautious
 * reading in both, as still running or as not known.
 */
#include "download/agent_downloads.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/logging.h"

namespace velkarune::download {
namespace {

const std::vector<std::string> kGidAndStatus = {"gid", "status"};

// One multicall of tellStatus asking for the status only; per GID its status, or empty when the
// agent answered that call with a fault. None when the whole call failed.
Task<std::optional<std::vector<std::string>>> statuses(const Aria2Client& client,
                                                       const std::vector<std::string>& gids) {
  auto answered = co_await aria2_tell_status_each<Json>(client, gids, kGidAndStatus);
  if (!answered || !answered->is_array()) co_return std::nullopt;
  std::vector<std::string> out;
  out.reserve(gids.size());
  for (const Json& call : *answered) {
    std::string status;
    // A call that succeeded comes as an array around its result, a fault as a bare object:
    // [[{"status":"active"}], {"faultCode":1}] gives "active" and "".
    if (call.is_array() && !call.empty() && call[0].is_object()) {
      auto found = call[0].find("status");
      if (found != call[0].end() && found->is_string()) status = found->get<std::string>();
    }
    // Pushed even when empty, so the list has one entry per answered call and its size can be held
    // against the number of GIDs.
    out.push_back(std::move(status));
  }
  co_return out;
}

bool still_running(const std::string& status) {
  return status == "active" || status == "waiting" || status == "paused";
}

}  // namespace

Task<EngineResult<void>> remove_agent_downloads(const Aria2Client& client,
                                                std::vector<std::string> gids,
                                                std::chrono::milliseconds limit) {
  if (gids.empty()) co_return EngineResult<void>();
  auto removed = co_await aria2_rpc_multicall(client, "aria2.forceRemove", gids);
  if (!removed) co_return removed;
  // The limit starts once forceRemove has been answered and bounds the polling only. It is looked
  // at after a query, so even a limit of zero asks once.
  const auto end = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(20);
  for (;;) {
    auto seen = co_await statuses(client, gids);
    const bool running = !seen || std::any_of(seen->begin(), seen->end(), still_running);
    if (!running || std::chrono::steady_clock::now() >= end) break;
    co_await Runtime::sleep(pause);
    // The pauses run 20, 40, 80, 160 and then 200 ms each, so a quick stop is noticed early and a
    // slow one costs few calls.
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
  // Dropping the results is tidiness only; its outcome changes nothing.
  (void)co_await aria2_rpc_multicall(client, "aria2.removeDownloadResult", std::move(gids));
  co_return EngineResult<void>();
}

Task<bool> agent_knows_all(const Aria2Client& client, const std::vector<std::string>& gids) {
  auto seen = co_await statuses(client, gids);
  // The size is compared first because none_of would also hold for a list that is too short.
  if (!seen || seen->size() != gids.size()) co_return false;
  co_return std::none_of(seen->begin(), seen->end(),
                         [](const std::string& status) { return status.empty(); });
}

Task<void> set_max_concurrent_downloads(const Aria2Client& client, std::uint32_t value,
                                        std::string_view cause) {
  Json options = Json::object();
  // The agent takes option values as strings, so 8 is sent as "8".
  options["max-concurrent-downloads"] = std::to_string(value);
  auto applied = co_await aria2_change_global_option(client, std::move(options));
  if (!applied) {
    log::warn("velkarune_launcher_lib::download::orchestrator",
              fmt::format("{}: changeGlobalOption(max-concurrent-downloads={}) failed: {}", cause,
                          value, display_text(applied.error())));
  }
}

}  // namespace velkarune::download
