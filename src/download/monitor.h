#pragma once
// The monitor: one task for the life of the download service. Twice a second it asks the agent for
// the status of every file of every handed-over download in one multicall, turns the answers into
// one progress event per download, re-issues single files that failed for a transient reason,
// steps each download's concurrency tuner, persists the completed bytes every 5 s, hands finished
// downloads to finalisation, drops downloads stuck in their scan phase, and restarts the agent
// after five failed polls in a row. Everything it knows of a download lives in the active table;
// it holds the table's lock for map work only.
//
// Per tick it copies only what the evaluation needs (GIDs, counters, tuner); manifest entries are
// looked up only for files that reported an error.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.h"
#include "download/active_table.h"
#include "download/agent_client.h"
#include "download/progress_events.h"
#include "download/service.h"
#include "download/try_causes.h"

namespace velkarune::download {

inline constexpr std::chrono::milliseconds kMonitorTick{500};
inline constexpr std::chrono::seconds kScanWatchdog{180};
inline constexpr std::uint32_t kRespawnAfterFailures = 5;
inline constexpr std::uint8_t kMaxFileRetries = 3;
inline constexpr std::uint64_t kPersistEveryTicks = 10;

// Starts run_monitor_loop as a task of its own.
void start_monitor(std::shared_ptr<Orchestrator> orchestrator);

// Never returns; it ends with the process.
Task<void> run_monitor_loop(std::shared_ptr<Orchestrator> orchestrator);

// The record pause and resume send: the entry's counters with the given state, or none without
// an entry.
Task<std::optional<DownloadProgress>> snapshot_download(Orchestrator& orchestrator, std::uint32_t game_id,
                                                        DownloadState state);

// An unsigned decimal number of a status record ("+" once allowed); anything else counts as 0.
std::uint64_t read_agent_number(std::string_view text);

// The status records of one poll by GID; a later record of the same GID wins.
class StatusIndex {
 public:
  explicit StatusIndex(const StatusLists& lists);
  const TellStatusResp* find(std::string_view gid) const;

 private:
  std::vector<std::pair<std::string_view, const TellStatusResp*>> sorted_;
};

// What one tick copies of a handed-over download: the GIDs still to ask for, and the files
// already known complete as a count and a byte sum.
struct PolledDownload {
  std::uint32_t game_id = 0;
  std::shared_ptr<DownloadRun> run;
  std::vector<std::string> gids;
  std::uint32_t known_complete = 0;
  std::uint64_t known_complete_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t completed_bytes = 0;
  std::uint32_t total_files = 0;
  std::uint32_t verify_target = 0;
  bool verifying = true;
  bool verify_finished = false;
  std::optional<ConcurrencyTuner> tuner;
};

PolledDownload polled_copy(const ActiveDownload& entry);

// A file in status "error" as the table knows it: its entry, its retries so far, and where a
// re-issue goes.
struct FailedFileInfo {
  ManifestEntry entry;
  std::uint8_t retries = 0;
  std::string install_path;
  std::vector<std::string> base_urls;
  std::optional<TryCause> printed_cause;  // what the agent printed about the file's last try
};
using FailedFiles = std::map<std::string, FailedFileInfo, std::less<>>;  // by GID

struct QueuedRetry {
  std::uint32_t game_id = 0;
  std::string gid;
  FailedFileInfo file;
  bool checksum = false;
};

struct Evaluation {
  DownloadProgress progress;
  bool verifying = false;
  std::uint64_t completed_bytes = 0;
  std::optional<ConcurrencyTuner> tuner;  // the stepped copy, when the download has a tuner
  std::optional<std::uint32_t> concurrency_change;
  std::vector<QueuedRetry> retries;
  std::optional<std::string> error;  // the download failed with this text
  bool finished = false;             // every file complete and no error
  std::vector<std::pair<std::string, std::uint64_t>> newly_complete;  // GID, completed length
};

// One download against one poll's answers (the monitor's per-download rules); logs the queued
// retries.
Evaluation evaluate_download(const PolledDownload& download, const StatusIndex& statuses, const FailedFiles& failed);

}  // namespace velkarune::download
