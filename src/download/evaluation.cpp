/*
 * Turns one poll's records of a download's files into an Evaluation, which the caller applies; the
 * inputs stay unchanged. The records are summed first, and that pass also decides which failed
 * files are retried, wait out a pause or fail the whole download. The verifying flag, the measured
 * speed and the byte figure follow from the sums. The tuner step and the reported state come after
 * them because both read the flag and the error already set in the result. The speed meter and the
 * tuner carry state between polls, so each goes in as a value and comes back stepped.
 */
#include "download/evaluation.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "core/logging.h"
#include "download/download_error.h"
#include "download/file_errors.h"
#include "download/tuner.h"

namespace velkarune::download {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";

// Compares b with the room left above a, so the test itself cannot wrap; a sum that does not fit
// becomes the largest value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// A stored 0 counts as no history, so the first sample is taken whole. After that the sample
// weighs a quarter: stored 1000 and sample 2000 give 250 + 750 + 250 from the sample's second
// thousand, which is 1250.
std::uint64_t smoothed(std::uint64_t stored, std::uint64_t sample) {
  if (stored == 0) return sample;
  const double value = 0.25 * static_cast<double>(sample) + 0.75 * static_cast<double>(stored);
  if (!(value > 0)) return 0;
  // As a double this literal rounds to 2^64, the first value that no longer fits; converting it to
  // an integer would be undefined.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// What the records of a download's files add up to.
struct FileTally {
  std::uint64_t completed_sum = 0;
  bool some_speed = false;  // some file reports a speed of its own
  std::uint32_t active = 0;
  std::uint32_t paused = 0;
  std::uint32_t complete = 0;
  // Starts true and is cleared by any file not complete, so a download with nothing left to poll
  // and nothing unreported counts as complete.
  bool all_complete = true;
  bool pending_verification = false;
  std::vector<FileReading> readings;  // for the speed meter
};

// A file in status "error": queued for another try when its code allows one and it has tries
// left (after its pause, for a failure on the line), else the download's error. True when queued
// or pausing.
bool take_failed_file(const PolledDownload& download, const std::string& gid,
                      const TellStatusResp& record, const FailedFiles& failed,
                      const PollMoment& moment, Evaluation& out) {
  // A GID without an entry here has no retry information, so its failure becomes the download's
  // error.
  auto file = failed.find(gid);
  // Its pause was decided when it began: the cause the agent printed then is not printed again.
  if (file != failed.end() && file->second.reissue_due) {
    // Returning true keeps the download from failing while the pause runs. At the due instant
    // itself the file is queued.
    if (moment.at < *file->second.reissue_due) return true;
    log::warn(kTarget, "per-file retry queued",
              {log::field("game_id", download.game_id), log::field("path", file->second.entry.path),
               log::field("retries", static_cast<unsigned>(file->second.retries)),
               log::field("after_pause", true)});
    out.retries.push_back(QueuedRetry{download.game_id, gid, file->second, false});
    return true;
  }
  const DownloadError error =
      file_error(record, file != failed.end() ? file->second.printed_cause : std::nullopt);
  std::string key = error.key();
  // The count is tested before the new try: 0, 1 and 2 earlier retries allow another, 3 make the
  // failure final.
  if (error.retry() != FileRetry::Never && file != failed.end() &&
      file->second.retries < kMaxFileRetries) {
    if (error.retry() == FileRetry::Again) {
      const std::chrono::milliseconds pause =
          reissue_pause(moment.first_reissue_pause, file->second.retries);
      log::warn(
          kTarget, "per-file retry waits before its re-issue",
          {log::field("game_id", download.game_id), log::field("path", file->second.entry.path),
           log::field("retries", static_cast<unsigned>(file->second.retries)),
           log::field("pause_ms", static_cast<std::uint64_t>(pause.count())),
           log::field("cause", key)});
      // The failed-file table is read-only here. The deadline leaves through the result and has
      // effect on a later poll only once it is back as the file's reissue_due.
      out.reissue_pauses.emplace_back(gid, moment.at + pause);
      return true;
    }
    log::warn(kTarget, "per-file retry queued",
              {log::field("game_id", download.game_id), log::field("path", file->second.entry.path),
               log::field("retries", static_cast<unsigned>(file->second.retries)),
               log::field("cause", key)});
    // Reached by retryable failures other than Again: they skip the pause, and the flag asks for
    // the file to be wiped first.
    out.retries.push_back(QueuedRetry{download.game_id, gid, file->second, true});
    return true;
  }
  // With several final failures in one poll, the last in GID order gives the text.
  out.error = std::move(key);
  return false;
}

FileTally tally_files(const PolledDownload& download, const StatusIndex& statuses,
                      const FailedFiles& failed, const PollMoment& moment, Evaluation& out) {
  FileTally tally;
  // Files already known complete are not among the polled GIDs, so their bytes and count are the
  // starting values.
  tally.completed_sum = download.known_complete_bytes;
  tally.complete = download.known_complete;
  tally.readings.reserve(download.gids.size());
  if (download.unreported > 0) tally.all_complete = false;
  for (const auto& gid : download.gids) {
    const TellStatusResp* record = statuses.find(gid);
    if (!record) {
      tally.all_complete = false;
      continue;
    }
    const std::uint64_t done = read_agent_number(record->completed_length);
    // Bytes count whatever the status, so a failed or paused file keeps its share of the progress.
    tally.completed_sum = saturating_add(tally.completed_sum, done);
    const std::uint64_t speed = read_agent_number(record->download_speed);
    if (speed != 0) tally.some_speed = true;
    bool queued = false;
    const std::string& status = record->status;
    if (status == "active") {
      ++tally.active;
      tally.all_complete = false;
    } else if (status == "paused") {
      ++tally.paused;
      tally.all_complete = false;
    } else if (status == "complete") {
      ++tally.complete;
      out.newly_complete.emplace_back(gid, done);
    } else if (status == "error") {
      tally.all_complete = false;
      queued = take_failed_file(download, gid, *record, failed, moment, out);
    } else {
      tally.all_complete = false;
    }
    const bool check_pending =
        record->verify_integrity_pending && *record->verify_integrity_pending == "true";
    // A file about to be re-issued does not hold the download in verification, even if its old
    // record still says a check is pending.
    if (!queued && check_pending) tally.pending_verification = true;
    const bool active = status == "active";
    // The last flag needs all three: active, a speed of its own and no check pending.
    tally.readings.push_back({gid, done, active, active && speed != 0 && !check_pending});
  }
  return tally;
}

// The tuner steps only while the download transfers: not verifying, not complete, not failed, not
// only paused.
// It is fed the measured speed: the agent's own figure grows with the number of files it fetches,
// so a trial of one more file would show a gain that never arrived.
void step_tuner(const PolledDownload& download, const FileTally& tally, std::uint64_t speed,
                bool speed_limited, Evaluation& out) {
  if (!download.tuner) return;
  ConcurrencyTuner tuner = *download.tuner;
  const bool only_paused = tally.paused > 0 && tally.active == 0;
  if (!out.verifying && !tally.all_complete && !out.error && !only_paused) {
    // Blended on the copy before the tick. When the conditions fail, the copy is returned
    // unstepped, so a download with a tuner never loses it.
    tuner.speed = smoothed(tuner.speed, speed);
    tuner.speed_limited = speed_limited;
    if (auto step = tuner_tick(tuner, true); step.changed) out.concurrency_change = step.concurrent;
  }
  out.tuner = std::move(tuner);
}

// The order of the tests is the priority: an error outranks completion, and completion outranks
// verifying. Once verify_finished is set, a download that verifies again shows as paused or
// downloading, not scanning.
DownloadState state_of(const PolledDownload& download, const FileTally& tally,
                       const Evaluation& out) {
  if (out.error) return DownloadState::Failed;
  if (tally.all_complete) return DownloadState::Extracting;
  if (out.verifying && !download.verify_finished) return DownloadState::Scanning;
  if (tally.paused > 0 && tally.active == 0) return DownloadState::Paused;
  return DownloadState::Downloading;
}

}  // namespace

// Multiplies once per earlier retry: from 15000 ms, two retries give 15000, 45000, then 135000 ms.
// With no retries the first pause is returned as it is.
std::chrono::milliseconds reissue_pause(std::chrono::milliseconds first, std::uint8_t retries) {
  std::chrono::milliseconds pause = first;
  for (std::uint8_t i = 0; i < retries; ++i) pause *= kReissuePauseGrowth;
  return pause;
}

PolledDownload polled_copy(const ActiveDownload& entry, const StatusIndex& live) {
  PolledDownload copy;
  copy.game_id = entry.game_id;
  copy.run = entry.run;
  copy.gids = live.gids();
  // Both subtractions are capped so the unsigned values cannot wrap. With 10 files, 4 complete and
  // 5 live records, 6 are outstanding and 1 is unreported.
  const std::size_t outstanding =
      entry.gids.size() - std::min(entry.gids.size(), entry.complete_files.size());
  copy.unreported = static_cast<std::uint32_t>(outstanding - std::min(outstanding, live.size()));
  copy.known_complete = static_cast<std::uint32_t>(entry.complete_files.size());
  copy.known_complete_bytes = entry.complete_files_bytes;
  copy.total_bytes = entry.total_bytes;
  copy.completed_bytes = entry.completed_bytes;
  copy.total_files = entry.total_files;
  copy.verify_target = entry.verify_target;
  copy.verifying = entry.verifying;
  copy.verify_finished = entry.verify_finished;
  copy.tuner = entry.tuner;
  return copy;
}

Evaluation evaluate_download(const PolledDownload& download, const StatusIndex& statuses,
                             const FailedFiles& failed, const PollMoment& moment) {
  // The meter is passed by value, so stepping it leaves download.speed as it was.
  return evaluate_download(download, download.speed, statuses, failed, moment);
}

Evaluation evaluate_download(const PolledDownload& download, SpeedMeter meter,
                             const StatusIndex& statuses, const FailedFiles& failed,
                             const PollMoment& moment) {
  Evaluation out;
  const FileTally tally = tally_files(download, statuses, failed, moment, out);
  // A paused download re-issues nothing: a file whose pause before its re-issue ended meanwhile
  // waits for the resume, and is queued at the first poll after it.
  if (tally.paused > 0 && tally.active == 0) out.retries.clear();

  // A pending check turns verifying on at any time. Otherwise the earlier flag persists until some
  // file reports a speed or all are complete.
  out.verifying = tally.pending_verification ||
                  (download.verifying && !tally.some_speed && !tally.all_complete);
  out.speed = std::move(meter);
  const std::uint64_t speed = measure_speed(out.speed, moment.at, tally.readings);
  // Read after the meter has been stepped with this poll's readings. With 800 bytes shown before,
  // 300 counted and a total of 1000, the result is 800 while files are unchecked and 300 once none
  // are.
  const std::uint64_t floor = out.speed.unchecked.empty() ? 0 : download.completed_bytes;
  out.completed_bytes = std::min(std::max(tally.completed_sum, floor), download.total_bytes);
  step_tuner(download, tally, speed, moment.speed_limited, out);

  out.progress.game_id = download.game_id;
  out.progress.state = state_of(download, tally, out);
  out.progress.completed_bytes = out.completed_bytes;
  out.progress.total_bytes = download.total_bytes;
  out.progress.download_speed = out.verifying ? 0 : speed;
  out.progress.active_chunks = tally.active;
  out.progress.scanned_files = tally.complete;
  out.progress.total_files =
      out.verifying && download.verify_target != 0 ? download.verify_target : download.total_files;
  out.progress.error = out.error;
  out.finished = !out.error && tally.all_complete;
  return out;
}

}  // namespace velkarune::download
