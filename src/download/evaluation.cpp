#include "download/evaluation.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "core/logging.h"
#include "download/download_error.h"
#include "download/file_errors.h"
#include "download/tuner.h"

namespace velkarune::download {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t smoothed(std::uint64_t stored, std::uint64_t sample) {
  if (stored == 0) return sample;
  const double value = 0.25 * static_cast<double>(sample) + 0.75 * static_cast<double>(stored);
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

PolledDownload polled_copy(const ActiveDownload& entry) {
  PolledDownload copy;
  copy.game_id = entry.game_id;
  copy.run = entry.run;
  copy.gids.reserve(entry.gids.size() - std::min(entry.gids.size(), entry.complete_files.size()));
  for (const auto& gid : entry.gids) {
    auto known = entry.complete_files.find(gid);
    if (known == entry.complete_files.end()) {
      copy.gids.push_back(gid);
    } else {
      ++copy.known_complete;
      copy.known_complete_bytes = saturating_add(copy.known_complete_bytes, known->second);
    }
  }
  copy.total_bytes = entry.total_bytes;
  copy.completed_bytes = entry.completed_bytes;
  copy.total_files = entry.total_files;
  copy.verify_target = entry.verify_target;
  copy.verifying = entry.verifying;
  copy.verify_finished = entry.verify_finished;
  copy.tuner = entry.tuner;
  return copy;
}

Evaluation evaluate_download(const PolledDownload& download, const StatusIndex& statuses, const FailedFiles& failed) {
  std::uint64_t completed_sum = download.known_complete_bytes;
  std::uint64_t speed_sum = 0;
  bool some_speed = false;
  std::uint32_t active = 0;
  std::uint32_t paused = 0;
  std::uint32_t complete = download.known_complete;
  bool all_complete = true;
  bool pending_verification = false;
  Evaluation out;

  for (const auto& gid : download.gids) {
    const TellStatusResp* record = statuses.find(gid);
    if (!record) {
      all_complete = false;
      continue;
    }
    const std::uint64_t done = read_agent_number(record->completed_length);
    completed_sum = saturating_add(completed_sum, done);
    const std::uint64_t speed = read_agent_number(record->download_speed);
    speed_sum = saturating_add(speed_sum, speed);
    if (speed != 0) some_speed = true;
    bool queued = false;
    const std::string& status = record->status;
    if (status == "active") {
      ++active;
      all_complete = false;
    } else if (status == "paused") {
      ++paused;
      all_complete = false;
    } else if (status == "complete") {
      ++complete;
      out.newly_complete.emplace_back(gid, done);
    } else if (status == "error") {
      all_complete = false;
      auto file = failed.find(gid);
      const DownloadError error = file_error(*record, file != failed.end() ? file->second.printed_cause : std::nullopt);
      std::string key = error.key();
      if (error.retry() != FileRetry::Never && file != failed.end() && file->second.retries < kMaxFileRetries) {
        log::warn(kTarget, "per-file retry queued",
                  {log::field("game_id", download.game_id), log::field("path", file->second.entry.path),
                   log::field("retries", static_cast<unsigned>(file->second.retries)), log::field("cause", key)});
        out.retries.push_back(QueuedRetry{download.game_id, gid, file->second, error.retry() == FileRetry::AfterWipe});
        queued = true;
      } else {
        out.error = std::move(key);
      }
    } else {
      all_complete = false;
    }
    if (!queued && record->verify_integrity_pending && *record->verify_integrity_pending == "true") {
      pending_verification = true;
    }
  }

  bool verifying = false;
  if (pending_verification) verifying = true;
  else if (download.verifying) verifying = !some_speed && !all_complete;
  out.verifying = verifying;
  out.completed_bytes = verifying ? std::max(completed_sum, download.completed_bytes) : completed_sum;

  if (download.tuner) {
    ConcurrencyTuner tuner = *download.tuner;
    const bool only_paused = paused > 0 && active == 0;
    if (!verifying && !all_complete && !out.error && !only_paused) {
      tuner.speed = smoothed(tuner.speed, speed_sum);
      if (auto step = tuner_tick(tuner, true); step.changed) out.concurrency_change = step.concurrent;
    }
    out.tuner = std::move(tuner);
  }

  DownloadState state = DownloadState::Downloading;
  if (out.error) state = DownloadState::Failed;
  else if (all_complete) state = DownloadState::Extracting;
  else if (verifying && !download.verify_finished) state = DownloadState::Scanning;
  else if (paused > 0 && active == 0) state = DownloadState::Paused;

  out.progress.game_id = download.game_id;
  out.progress.state = state;
  out.progress.completed_bytes = out.completed_bytes;
  out.progress.total_bytes = download.total_bytes;
  out.progress.download_speed = verifying ? 0 : speed_sum;
  out.progress.active_chunks = active;
  out.progress.scanned_files = complete;
  out.progress.total_files = verifying && download.verify_target != 0 ? download.verify_target : download.total_files;
  out.progress.error = out.error;
  out.finished = !out.error && all_complete;
  return out;
}

}  // namespace velkarune::download
