#pragma once
// Taking a download's transfers out of the agent for good. aria2.forceRemove only asks the agent
// to stop: the transfer may still write for a moment, and its result stays listed. Whoever deletes
// the download's files afterwards, or promises that the agent holds nothing more of it, waits
// until every transfer has stopped and then drops the results.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"
#include "download/agent_client.h"
#include "download/engine_error.h"

namespace velkarune::download {

inline constexpr std::chrono::milliseconds kAgentStopLimit{5'000};

// forceRemove of every GID in one multicall (its failure is the answer, nothing else is tried),
// then, within the limit, until none is still active, waiting or paused, then one multicall of
// removeDownloadResult. GIDs the agent no longer knows count as stopped.
Task<EngineResult<void>> remove_agent_downloads(const Aria2Client& client,
                                                std::vector<std::string> gids,
                                                std::chrono::milliseconds limit = kAgentStopLimit);

// True when the agent answers a tellStatus for every GID (it still knows them all).
Task<bool> agent_knows_all(const Aria2Client& client, const std::vector<std::string>& gids);

// Sets "max-concurrent-downloads" to the tuner's new value; a refusal is only logged, under the
// given cause ("tuner", "tuner (unhealthy)").
Task<void> set_max_concurrent_downloads(const Aria2Client& client, std::uint32_t value,
                                        std::string_view cause);

}  // namespace velkarune::download
