#pragma once
// The monitor: one task for the life of the download service. Twice a second (a tick) it asks the
// agent for the files that can have changed (status_poll.h), keeps their records per download,
// turns them into one progress event per download, re-issues single files that failed for a
// transient reason, steps each download's concurrency tuner, persists the completed bytes every 5
// s, hands finished downloads to finalisation, drops downloads stuck in their scan phase, and
// restarts the agent after five failed polls in a row. Everything it knows of a download lives in
// the active table; it holds the table's lock for map work only.
//
// Per tick its work follows the records that came and the files that run, not the size of the
// game: it copies the counters, the tuner and the GIDs with a record, lends the speed meter, and
// looks manifest entries up only for files that reported an error. The rules for one download are
// in evaluation.h, the re-issue of a failed file in file_retry.h, a failed poll in
// unhealthy_poll.h.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/runtime.h"
#include "download/engine_state.h"
#include "download/progress_events.h"

namespace velkarune::download {

inline constexpr std::chrono::milliseconds kMonitorTick{500};
// The polls between ticks, which only look for a download that ended or a file that failed: the
// end of a download (a repair's last check) is seen within this time rather than within a tick.
// Such a poll asks for what changed and is cheap, on either side.
inline constexpr std::chrono::milliseconds kEndPoll{100};
// The pause between polls while a download is expected to end before the next kEndPoll would come
// (what is left of it at the pace of the last poll): its end is seen within this time.
inline constexpr std::chrono::milliseconds kNearEndPoll{20};
inline constexpr std::chrono::seconds kScanWatchdog{180};
inline constexpr std::chrono::seconds kPersistEvery{5};

// Starts run_monitor_loop as a task of its own.
void start_monitor(std::shared_ptr<Orchestrator> orchestrator);

// The record pause and resume send: the entry's counters with the given state, or none without
// an entry.
Task<std::optional<DownloadProgress>> snapshot_download(Orchestrator& orchestrator,
                                                        std::uint32_t game_id, DownloadState state);

}  // namespace velkarune::download
