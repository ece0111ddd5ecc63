#pragma once
// Turning a finished download into an installed game: the monitor hands over a copy of the
// download's active entry once every file is complete, and one finalisation task extracts its
// archives, sweeps Metalink leftovers of older launchers from the install folder, writes the live
// record or the PTR sub-record (and the PTR's game language), deletes the pending row and tells the
// pages ("extracting", "installs:changed", "completed"). A failure ends in one "failed" event and
// leaves the pending row, so the download can be resumed. Either way the game id leaves the
// service's finalizing set as the task's last step.

#include <cstdint>
#include <filesystem>

#include "core/app.h"
#include "core/runtime.h"
#include "download/active_table.h"

namespace velkarune::download {

// Started by the monitor after it put the game id into finalizing_games; nobody awaits the outcome,
// which shows in the store files, the events and the log.
Task<void> finalize_install(App& app, ActiveDownload download);

}  // namespace velkarune::download
