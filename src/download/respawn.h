#pragma once
// What follows a lost agent: the downloads the monitor took out of the table are brought back,
// on a restarted agent or on the one that only answered late.

#include <vector>

#include "core/app.h"
#include "core/runtime.h"
#include "download/active_table.h"

namespace velkarune::download {

// Started by the monitor with the downloads it took out of the table after the agent stopped
// answering. A dead agent is restarted (at most one restart at a time) and the downloads restarted
// from their rows; an agent that is still alive keeps its transfers, and the downloads it still
// knows get their entries back instead of being added again. Every game it cannot bring back is
// reported failed.
Task<void> respawn_aria2c(App& app, std::vector<ActiveDownload> downloads);

}  // namespace velkarune::download
