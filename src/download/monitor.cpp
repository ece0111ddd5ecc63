#include "download/monitor.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "config.h"
#include "core/logging.h"
#include "core/os_error.h"
#include "download/agent_downloads.h"
#include "download/error_keys.h"
#include "download/file_errors.h"
#include "download/finalize.h"
#include "download/install_scan.h"
#include "download/metalink.h"
#include "download/orchestrator.h"
#include "download/store.h"
#include "download/tuner.h"

namespace velkarune::download {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";

bool is_retryable(std::string_view code) {
  static constexpr std::string_view kRetryable[] = {"dns",      "server",       "network",            "timeout",
                                                    "checksum", "rate_limited", "service_unavailable"};
  return std::find(std::begin(kRetryable), std::end(kRetryable), code) != std::end(kRetryable);
}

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

// What the status poll asks of each file: the keys the evaluation reads, and no others. The agent
// answers the poll on the thread that downloads and hashes; every key is work there.
const std::vector<std::string> kStatusKeys = {"status",       "gid",       "completedLength",       "downloadSpeed",
                                              "errorMessage", "errorCode", "verifyIntegrityPending"};

struct RetryFiles {
  std::string removal_error;  // empty: removed, or nothing to remove
  bool removed = false;
  std::string agent_name;
};

// Blocking: the wipe of a corrupted file (and its control file) and the name to hand over.
RetryFiles prepare_retry_files(const QueuedRetry& retry) {
  RetryFiles out;
  const fs::path folder = retry.file.install_path;
  out.agent_name = agent_file_name(folder, retry.file.entry);
  if (!retry.checksum) return out;
  auto location = manifest_entry_location(folder, retry.file.entry);
  if (!location) return out;
  std::error_code ec;
  out.removed = fs::remove(*location, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) out.removal_error = os_error_text(ec);
  std::error_code ignored;
  fs::remove(fs::path(location->string() + ".aria2"), ignored);
  return out;
}

Task<void> fail_retry(App& app, std::vector<std::uint32_t>& failed_games, std::uint32_t game_id, std::string raw) {
  emit_failed(app, game_id, error_key_with_raw(error_codes::kRetryFailed, raw));
  failed_games.push_back(game_id);
  co_return;
}

// Re-issues one failed file; a game whose re-issue could not be made is added to failed_games.
Task<void> run_retry(Orchestrator& orchestrator, QueuedRetry retry, std::vector<std::uint32_t>& failed_games) {
  App& app = orchestrator.app;
  const Aria2Client& client = *orchestrator.rpc;
  const std::uint32_t game_id = retry.game_id;
  const std::string& path = retry.file.entry.path;
  {
    Json params = Json::array({retry.gid});
    (void)co_await aria2_rpc_call_with_token<Json>(client, "aria2.forceRemove", std::move(params));
  }
  {
    Json params = Json::array({retry.gid});
    (void)co_await aria2_rpc_call_with_token<Json>(client, "aria2.removeDownloadResult", std::move(params));
  }
  auto prepare = [&retry] { return prepare_retry_files(retry); };
  RetryFiles files = co_await app.runtime.run_blocking(prepare);
  if (retry.checksum) {
    if (!files.removal_error.empty()) {
      log::warn(kTarget, fmt::format("retry: could not wipe corrupted file: {}", files.removal_error),
                {log::field("game_id", game_id), log::field("path", path)});
    } else if (files.removed) {
      log::info(kTarget, "retry: wiped corrupted file before redownload",
                {log::field("game_id", game_id), log::field("path", path)});
    }
  }

  Manifest one{retry.file.entry};
  std::vector<std::string> names{files.agent_name};
  auto document = MetalinkDocument::prepare(one, names, retry.file.base_urls, kChunkSizeBytes);
  if (!document) {
    const std::string display = app_error_display(document.error());
    log::error(kTarget, fmt::format("retry: build_metalink failed: {}", display),
               {log::field("game_id", game_id), log::field("path", path)});
    co_await fail_retry(app, failed_games, game_id, display);
    co_return;
  }
  auto added = co_await aria2_add_metalink(client, *document,
                                           transfer_options(retry.file.install_path, app.config.agent_max_tries, nullptr));
  if (!added) {
    const std::string display = app_error_display(added.error());
    log::error(kTarget, fmt::format("retry: addMetalink failed: {}", display),
               {log::field("game_id", game_id), log::field("path", path)});
    co_await fail_retry(app, failed_games, game_id, display);
    co_return;
  }
  if (added->empty()) {
    log::error(kTarget, "retry: addMetalink returned empty GID list", {log::field("game_id", game_id), log::field("path", path)});
    co_await fail_retry(app, failed_games, game_id, "addMetalink returned no gids");
    co_return;
  }
  const std::string new_gid = added->front();
  bool placed = false;
  {
    auto downloads = co_await orchestrator.active_downloads->write();
    if (auto* entry = downloads.find(game_id)) {
      auto at = std::find(entry->gids.begin(), entry->gids.end(), retry.gid);
      if (at != entry->gids.end()) {
        *at = new_gid;
        entry->gid_files.erase(retry.gid);
        entry->gid_files.insert_or_assign(new_gid, retry.file.entry);
        auto& count = entry->retry_counts[path];
        if (count < std::numeric_limits<std::uint8_t>::max()) ++count;
        placed = true;
      }
    }
  }
  if (placed) {
    log::info(kTarget, "retry: re-issued single-file download",
              {log::field("game_id", game_id), log::field("path", path), log::field("new_gid", new_gid)});
  } else {
    Json remove = Json::array({new_gid});
    (void)co_await aria2_rpc_call_with_token<Json>(client, "aria2.forceRemove", std::move(remove));
  }
}

// The unhealthy path of a failed status poll: unhealthy tuner ticks, and after five in a row the
// table emptied and the agent restarted.
Task<void> on_failed_poll(Orchestrator& orchestrator, std::uint32_t& consecutive_failures, const AppError& error) {
  App& app = orchestrator.app;
  ActiveDownloads& table = *orchestrator.active_downloads;
  if (consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++consecutive_failures;
  log::warn(kTarget, fmt::format("aria2 multicall failed: {}", app_error_display(error)),
            {log::field("consecutive_failures", consecutive_failures)});

  std::vector<std::pair<std::uint32_t, ConcurrencyTuner>> tuners;
  {
    auto downloads = co_await table.read();
    for (const auto& [game_id, entry] : downloads.map()) {
      if (entry.tuner) tuners.emplace_back(game_id, *entry.tuner);
    }
  }
  std::vector<std::uint32_t> changes;
  for (auto& [game_id, tuner] : tuners) {
    (void)game_id;
    if (auto step = tuner_tick(tuner, false); step.changed) changes.push_back(step.concurrent);
  }
  if (!tuners.empty()) {
    auto downloads = co_await table.write();
    for (auto& [game_id, tuner] : tuners) {
      if (auto* entry = downloads.find(game_id)) entry->tuner = std::move(tuner);
    }
  }
  for (std::uint32_t value : changes) {
    Json options = Json::object();
    options["max-concurrent-downloads"] = std::to_string(value);
    auto applied = co_await aria2_change_global_option(*orchestrator.rpc, std::move(options));
    if (!applied) {
      log::warn(kTarget, fmt::format("tuner (unhealthy): changeGlobalOption(max-concurrent-downloads={}) failed: {}", value,
                                     app_error_display(applied.error())));
    }
  }

  if (consecutive_failures < kRespawnAfterFailures) co_return;
  std::size_t count = 0;
  {
    auto downloads = co_await table.read();
    count = downloads->size();
  }
  if (count == 0) {
    consecutive_failures = 0;
    co_return;
  }
  std::vector<ActiveDownload> removed;
  {
    auto downloads = co_await table.write();
    removed.reserve(downloads->size());
    for (auto& [game_id, entry] : downloads.map()) {
      (void)game_id;
      removed.push_back(std::move(entry));
    }
    downloads->clear();
  }
  log::warn(kTarget, fmt::format("aria2 RPC unresponsive for {} ticks — auto-respawning + resuming", kRespawnAfterFailures),
            {log::field("count", static_cast<std::uint64_t>(removed.size()))});
  app.runtime.spawn(respawn_aria2c(app, std::move(removed)), "aria2 respawn");
  consecutive_failures = 0;
}

// One tick after the watchdog: poll, evaluate, write back, persist, retry, fail, finish.
Task<void> poll_once(Orchestrator& orchestrator, std::uint64_t tick, std::uint32_t& consecutive_failures) {
  App& app = orchestrator.app;
  ActiveDownloads& table = *orchestrator.active_downloads;
  const Aria2Client& client = *orchestrator.rpc;

  std::vector<PolledDownload> polled;
  {
    auto downloads = co_await table.read();
    if (downloads->empty()) co_return;
    for (const auto& [game_id, entry] : downloads.map()) {
      (void)game_id;
      if (!entry.gids.empty()) polled.push_back(polled_copy(entry));
    }
  }
  if (polled.empty()) co_return;

  std::vector<std::string> asked;
  for (const auto& download : polled) asked.insert(asked.end(), download.gids.begin(), download.gids.end());
  Result<StatusLists> poll = StatusLists{};
  if (!asked.empty()) poll = co_await aria2_tell_status_each<StatusLists>(client, std::move(asked), kStatusKeys);
  if (!poll) {
    co_await on_failed_poll(orchestrator, consecutive_failures, poll.error());
    co_return;
  }
  consecutive_failures = 0;
  const StatusIndex statuses(*poll);

  // Only files in status "error" need their manifest entries.
  FailedFiles failed_files;
  for (const auto& download : polled) {
    for (const auto& gid : download.gids) {
      const TellStatusResp* record = statuses.find(gid);
      if (record && record->status == "error") failed_files.emplace(gid, FailedFileInfo{});
    }
  }
  if (!failed_files.empty()) {
    auto downloads = co_await table.read();
    for (const auto& download : polled) {
      const ActiveDownload* entry = downloads.find(download.game_id);
      if (!entry) continue;
      for (const auto& gid : download.gids) {
        auto slot = failed_files.find(gid);
        if (slot == failed_files.end()) continue;
        auto file = entry->gid_files.find(gid);
        if (file == entry->gid_files.end()) {
          failed_files.erase(slot);
          continue;
        }
        slot->second.entry = file->second;
        auto retries = entry->retry_counts.find(file->second.path);
        slot->second.retries = retries == entry->retry_counts.end() ? 0 : retries->second;
        slot->second.install_path = entry->install_path;
        slot->second.base_urls = entry->base_urls;
        // Taken for every failed file, so that none is told later what an earlier try printed.
        if (client.try_causes) {
          slot->second.printed_cause = client.try_causes->take(file_addresses(file->second.path, entry->base_urls));
        }
      }
    }
  }

  std::vector<Evaluation> evaluations;
  evaluations.reserve(polled.size());
  for (const auto& download : polled) {
    Evaluation evaluation = evaluate_download(download, statuses, failed_files);
    (void)emit_progress(app, evaluation.progress);
    evaluations.push_back(std::move(evaluation));
  }

  // Write-back, and which downloads are still the ones this tick looked at.
  std::vector<bool> still_own(polled.size(), false);
  {
    auto downloads = co_await table.write();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      ActiveDownload* entry = downloads.find(polled[i].game_id);
      if (!entry || entry->run != polled[i].run) continue;
      still_own[i] = true;
      const Evaluation& evaluation = evaluations[i];
      if (evaluation.verifying != polled[i].verifying) {
        if (entry->verifying && !evaluation.verifying) entry->verify_finished = true;
        entry->verifying = evaluation.verifying;
      }
      if (evaluation.completed_bytes != polled[i].completed_bytes) entry->completed_bytes = evaluation.completed_bytes;
      if (evaluation.tuner) entry->tuner = *evaluation.tuner;
      for (const auto& [gid, length] : evaluation.newly_complete) entry->complete_files.insert_or_assign(gid, length);
    }
  }

  for (const auto& evaluation : evaluations) {
    if (!evaluation.concurrency_change) continue;
    Json options = Json::object();
    options["max-concurrent-downloads"] = std::to_string(*evaluation.concurrency_change);
    auto applied = co_await aria2_change_global_option(client, std::move(options));
    if (!applied) {
      log::warn(kTarget, fmt::format("tuner: changeGlobalOption(max-concurrent-downloads={}) failed: {}",
                                     *evaluation.concurrency_change, app_error_display(applied.error())));
    }
  }

  if (tick % kPersistEveryTicks == 0) {
    for (std::size_t i = 0; i < polled.size(); ++i) {
      // A download that left the table meanwhile keeps its row as the leaver left it.
      if (!still_own[i]) continue;
      auto persisted = update_completed(app.stores, polled[i].game_id, evaluations[i].completed_bytes);
      if (!persisted) {
        log::warn(kTarget, fmt::format("periodic pending-store persist failed: {}", app_error_display(persisted.error())),
                  {log::field("game_id", polled[i].game_id)});
      }
    }
  }

  std::vector<std::uint32_t> failed_games;
  for (const auto& evaluation : evaluations) {
    if (evaluation.error) failed_games.push_back(evaluation.progress.game_id);
  }
  for (auto& evaluation : evaluations) {
    // A download that fails this tick is removed anyway; a re-issue would only leave a transfer behind.
    if (evaluation.error) continue;
    for (auto& retry : evaluation.retries) co_await run_retry(orchestrator, std::move(retry), failed_games);
  }

  if (!failed_games.empty()) {
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> leftovers;
    {
      auto downloads = co_await table.write();
      for (std::uint32_t game_id : failed_games) {
        auto found = downloads->find(game_id);
        if (found == downloads->end()) continue;
        leftovers.emplace_back(game_id, std::move(found->second.gids));
        downloads->erase(found);
      }
    }
    // The failing file has stopped; its siblings would go on downloading for nobody. The pending
    // row and the partial files stay, so a resume continues where they ended.
    for (auto& [game_id, gids] : leftovers) {
      auto removed = co_await remove_agent_downloads(client, std::move(gids));
      if (!removed) {
        log::warn(kTarget, fmt::format("could not stop the other transfers of a failed download: {}",
                                       app_error_display(removed.error())),
                  {log::field("game_id", game_id)});
      }
    }
  }

  std::vector<ActiveDownload> finished;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    if (!evaluations[i].finished) continue;
    if (std::find(failed_games.begin(), failed_games.end(), polled[i].game_id) != failed_games.end()) continue;
    finished.push_back(ActiveDownload{});
    finished.back().game_id = polled[i].game_id;
    finished.back().run = polled[i].run;
  }
  if (!finished.empty()) {
    auto downloads = co_await table.write();
    auto finalizing = co_await orchestrator.finalizing_games->lock.write();
    std::vector<ActiveDownload> handed;
    for (auto& marker : finished) {
      auto found = downloads->find(marker.game_id);
      if (found == downloads->end() || found->second.run != marker.run) continue;
      orchestrator.finalizing_games->games.insert(marker.game_id);
      handed.push_back(std::move(found->second));
      downloads->erase(found);
    }
    finalizing.release();
    downloads.release();
    // The agent keeps every result until told otherwise; once handed on, nobody asks for these.
    std::vector<std::string> finished_gids;
    for (const auto& download : handed) finished_gids.insert(finished_gids.end(), download.gids.begin(), download.gids.end());
    if (!finished_gids.empty()) (void)co_await aria2_rpc_multicall(client, "aria2.removeDownloadResult", std::move(finished_gids));
    for (auto& download : handed) app.runtime.spawn(finalize_install(app, std::move(download)), "install finalisation");
  }
}

}  // namespace

std::uint64_t read_agent_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

StatusIndex::StatusIndex(const StatusLists& lists) {
  std::size_t count = 0;
  for (const auto& records : lists) count += records.size();
  sorted_.reserve(count);
  for (const auto& records : lists) {
    for (const auto& record : records) sorted_.emplace_back(record.gid, &record);
  }
  // Stable, so among equal GIDs the later record stays last.
  std::stable_sort(sorted_.begin(), sorted_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

const TellStatusResp* StatusIndex::find(std::string_view gid) const {
  auto upper = std::upper_bound(sorted_.begin(), sorted_.end(), gid,
                                [](std::string_view value, const auto& item) { return value < item.first; });
  if (upper == sorted_.begin()) return nullptr;
  --upper;
  return upper->first == gid ? upper->second : nullptr;
}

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
      std::string key = file_error_key(*record, file != failed.end() ? file->second.printed_cause : std::nullopt);
      const auto code = error_key_code(key);
      if (code && is_retryable(*code) && file != failed.end() && file->second.retries < kMaxFileRetries) {
        log::warn(kTarget, "per-file retry queued",
                  {log::field("game_id", download.game_id), log::field("path", file->second.entry.path),
                   log::field("retries", static_cast<unsigned>(file->second.retries)), log::field("cause", key)});
        out.retries.push_back(QueuedRetry{download.game_id, gid, file->second, *code == "checksum"});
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

Task<std::optional<DownloadProgress>> snapshot_download(Orchestrator& orchestrator, std::uint32_t game_id,
                                                        DownloadState state) {
  auto downloads = co_await orchestrator.active_downloads->read();
  const ActiveDownload* entry = downloads.find(game_id);
  if (!entry) co_return std::nullopt;
  DownloadProgress progress;
  progress.game_id = game_id;
  progress.state = state;
  progress.completed_bytes = entry->completed_bytes;
  progress.total_bytes = entry->total_bytes;
  progress.scanned_files = entry->total_files;
  progress.total_files = entry->total_files;
  co_return progress;
}

Task<void> run_monitor_loop(std::shared_ptr<Orchestrator> orchestrator) {
  App& app = orchestrator->app;
  ActiveDownloads& table = *orchestrator->active_downloads;
  std::uint64_t tick = 0;
  std::uint32_t consecutive_failures = 0;
  for (;;) {
    co_await Runtime::sleep(kMonitorTick);
    ++tick;

    std::vector<std::uint32_t> stuck;
    const auto now = std::chrono::steady_clock::now();
    {
      auto downloads = co_await table.read();
      for (const auto& [game_id, entry] : downloads.map()) {
        if (entry.gids.empty() && now - entry.started_at > kScanWatchdog) stuck.push_back(game_id);
      }
    }
    if (!stuck.empty()) {
      std::vector<std::uint32_t> dropped;
      {
        auto downloads = co_await table.write();
        for (std::uint32_t game_id : stuck) {
          auto found = downloads->find(game_id);
          if (found == downloads->end() || !found->second.gids.empty()) continue;
          downloads->erase(found);
          dropped.push_back(game_id);
          log::error(kTarget, "scan-phase watchdog: task stuck without GIDs >180s, dropping", {log::field("game_id", game_id)});
        }
      }
      for (std::uint32_t game_id : dropped) {
        emit_failed(app, game_id, error_key_with_raw(error_codes::kScanStuck, "run_install_task never populated GIDs"));
      }
    }

    co_await poll_once(*orchestrator, tick, consecutive_failures);
  }
}

void start_monitor(std::shared_ptr<Orchestrator> orchestrator) {
  Runtime& runtime = orchestrator->app.runtime;
  runtime.spawn(run_monitor_loop(std::move(orchestrator)), "download monitor");
}

}  // namespace velkarune::download
