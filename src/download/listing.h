#pragma once
// Which downloads exist, for a page rebuilding its list: the games whose download runs in this
// process (the active table) and the pending rows of "downloads.json", which survive restarts.

#include <cstdint>
#include <vector>

#include "core/json.h"
#include "core/runtime.h"
#include "download/engine_state.h"
#include "download/store.h"

namespace velkarune::download {

// The game ids of the active table, in its own order.
Task<std::vector<std::uint32_t>> list_active_games(Orchestrator& orchestrator);

// One summary per readable row, in store order; an unreadable store gives an empty list and a WARN.
OrderedJson list_pending_summaries(StoreRegistry& stores);

}  // namespace velkarune::download
