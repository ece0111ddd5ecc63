#pragma once
// The monitor's rules for one download against one poll's answers: its progress record, whether it
// is still verifying, which failed files get another try, whether it failed or finished, and the
// step of its concurrency tuner. Pure apart from logging the queued retries.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download/active_table.h"
#include "download/progress_events.h"
#include "download/status_index.h"
#include "download/try_causes.h"

namespace velkarune::download {

inline constexpr std::uint8_t kMaxFileRetries = 3;
// The pause before each re-issue of a file that failed on the line (a refused or dropped
// connection, a time-out, a server error) grows threefold from the first (Config::
// agent_reissue_pause_ms, 15 s): the agent gives up on a refused connection at once, so without
// them the whole budget would go in seconds. 15, 45 and 135 s ride out a server away for two
// minutes. A corrupt file is fetched again at once.
inline constexpr std::uint32_t kReissuePauseGrowth = 3;
std::chrono::milliseconds reissue_pause(std::chrono::milliseconds first, std::uint8_t retries);

// What one tick copies of a handed-over download: the GIDs of the files not yet known complete
// that have a record to read, how many others are still to come (waiting untouched), and the files
// already known complete as a count and a byte sum.
struct PolledDownload {
  std::uint32_t game_id = 0;
  std::shared_ptr<DownloadRun> run;
  std::vector<std::string> gids;
  std::uint32_t unreported = 0;
  std::uint32_t known_complete = 0;
  std::uint64_t known_complete_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t completed_bytes = 0;
  std::uint32_t total_files = 0;
  std::uint32_t verify_target = 0;
  bool verifying = true;
  bool verify_finished = false;
  std::optional<ConcurrencyTuner> tuner;
  SpeedMeter speed;
};

// The entry's counters with the GIDs of its records in `live` (the monitor's, kept from tick to
// tick); the speed meter is left out, for the caller to lend.
PolledDownload polled_copy(const ActiveDownload& entry, const StatusIndex& live);

// A file in status "error" as the table knows it: its entry, its retries so far, and where a
// re-issue goes.
struct FailedFileInfo {
  ManifestEntry entry;
  std::uint8_t retries = 0;
  std::string install_path;
  std::vector<std::string> base_urls;
  std::optional<TryCause> printed_cause;  // what the agent printed about the file's last try
  // When its paused re-issue is due; none before the pause has begun.
  std::optional<std::chrono::steady_clock::time_point> reissue_due;
};
using FailedFiles = std::map<std::string, FailedFileInfo, std::less<>>;  // by GID

struct QueuedRetry {
  std::uint32_t game_id = 0;
  std::string gid;
  FailedFileInfo file;
  bool checksum = false;  // the file is corrupt: wiped before it is fetched again
};

// When a poll was answered, and whether a speed limit was in force then.
struct PollMoment {
  std::chrono::steady_clock::time_point at;
  bool speed_limited = false;
  std::chrono::milliseconds first_reissue_pause{15'000};
};

struct Evaluation {
  DownloadProgress progress;
  bool verifying = false;
  std::uint64_t completed_bytes = 0;
  SpeedMeter speed;                       // the stepped meter
  std::optional<ConcurrencyTuner> tuner;  // the stepped copy, when the download has a tuner
  std::optional<std::uint32_t> concurrency_change;
  std::vector<QueuedRetry> retries;
  // Failed files whose pause before the re-issue began at this poll: GID, when it is due.
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> reissue_pauses;
  std::optional<std::string> error;  // the download failed with this text
  bool finished = false;             // every file complete and no error
  std::vector<std::pair<std::string, std::uint64_t>> newly_complete;  // GID, completed length
};

// One download against one poll's answers; logs the queued retries.
//
// The completed bytes are the agent's count, never past the total. While the agent checks what is
// on disk (after a restart it reaches the files one after the other, and a file whose control file
// is gone keeps only its whole pieces; a re-issued file is checked before it is fetched on) the
// figure shown before, the pending row's after a resume, holds as a floor; once no file is left
// unchecked (speed_meter.h) it is what the agent found. So it goes back only where bytes went (a
// wiped file, a folder deleted during a pause). The speed is the meter's, 0 while verifying.
Evaluation evaluate_download(const PolledDownload& download, const StatusIndex& statuses,
                             const FailedFiles& failed, const PollMoment& moment);
// The same, stepping the meter given (the download's own, lent for the tick) in place of a copy
// of download.speed.
Evaluation evaluate_download(const PolledDownload& download, SpeedMeter meter,
                             const StatusIndex& statuses, const FailedFiles& failed,
                             const PollMoment& moment);

}  // namespace velkarune::download
