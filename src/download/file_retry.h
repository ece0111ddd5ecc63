#pragma once
// The re-issue of one file that failed for a transient reason: the failed transfer removed, a
// corrupted file wiped, a one-file Metalink handed to the agent, and the new GID put in the old
// one's place in the active table.

#include <cstdint>
#include <vector>

#include "core/runtime.h"
#include "download/engine_state.h"
#include "download/evaluation.h"

namespace velkarune::download {

// A game whose re-issue could not be made is reported failed and added to failed_games.
Task<void> run_retry(Orchestrator& orchestrator, QueuedRetry retry,
                     std::vector<std::uint32_t>& failed_games);

}  // namespace velkarune::download
