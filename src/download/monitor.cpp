#include "download/monitor.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "config.h"
#include "core/logging.h"
#include "download/agent_downloads.h"
#include "download/download_error.h"
#include "download/file_retry.h"
#include "download/finalize.h"
#include "download/install_scan.h"
#include "download/store.h"
#include "download/unhealthy_poll.h"
#include "settings/service.h"

namespace velkarune::download {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";

// What the status poll asks of each file: the keys the evaluation reads, and no others. The agent
// answers the poll on the thread that downloads and hashes; every key is work there.
const std::vector<std::string> kStatusKeys = {
    "status",       "gid",       "completedLength",       "downloadSpeed",
    "errorMessage", "errorCode", "verifyIntegrityPending"};

// The last status poll's request: the files it asked for, the agent's token it carries, and its
// body.
struct StatusRequest {
  std::vector<std::string> gids;
  std::string token_param;
  std::string body;
};

// Downloads whose scan phase never handed over a GID within the watchdog's time are dropped and
// reported failed.
Task<void> drop_stuck_scans(App& app, ActiveDownloads& table) {
  std::vector<std::uint32_t> stuck;
  const auto now = std::chrono::steady_clock::now();
  {
    auto downloads = co_await table.read();
    for (const auto& [game_id, entry] : downloads.map()) {
      if (entry.gids.empty() && now - entry.started_at > kScanWatchdog) stuck.push_back(game_id);
    }
  }
  if (stuck.empty()) co_return;
  std::vector<std::uint32_t> dropped;
  {
    auto downloads = co_await table.write();
    for (std::uint32_t game_id : stuck) {
      auto found = downloads->find(game_id);
      if (found == downloads->end() || !found->second.gids.empty()) continue;
      downloads->erase(found);
      dropped.push_back(game_id);
      log::error(kTarget, "scan-phase watchdog: task stuck without GIDs >180s, dropping",
                 {log::field("game_id", game_id)});
    }
  }
  for (std::uint32_t game_id : dropped) {
    emit_failed(app, game_id,
                DownloadError::with_raw(DownloadErrorCode::ScanStuck,
                                        "run_install_task never populated GIDs"));
  }
}

// The handed-over downloads, copied for this tick; empty when none has a GID yet.
Task<std::vector<PolledDownload>> copy_polled(ActiveDownloads& table) {
  std::vector<PolledDownload> polled;
  auto downloads = co_await table.read();
  for (const auto& [game_id, entry] : downloads.map()) {
    (void)game_id;
    if (!entry.gids.empty()) polled.push_back(polled_copy(entry));
  }
  co_return polled;
}

// One multicall for the status of every file still asked for. Its body is written again only when
// the files asked for change: most ticks of a big game ask for the same ones as the tick before.
Task<EngineResult<StatusLists>> ask_statuses(const Aria2Client& client,
                                             const std::vector<PolledDownload>& polled,
                                             StatusRequest& request) {
  std::vector<std::string> asked;
  for (const auto& download : polled)
    asked.insert(asked.end(), download.gids.begin(), download.gids.end());
  if (asked.empty()) co_return StatusLists{};
  if (request.body.empty() || asked != request.gids || request.token_param != client.token_param) {
    request.body = tell_status_body(client, asked, kStatusKeys);
    request.gids = std::move(asked);
    request.token_param = client.token_param;
  }
  co_return co_await aria2_post<StatusLists>(client, request.body);
}

// The files in status "error", with what the table knows of them; only these need their manifest
// entries.
Task<FailedFiles> collect_failed_files(ActiveDownloads& table, const Aria2Client& client,
                                       const std::vector<PolledDownload>& polled,
                                       const StatusIndex& statuses) {
  FailedFiles failed_files;
  for (const auto& download : polled) {
    for (const auto& gid : download.gids) {
      const TellStatusResp* record = statuses.find(gid);
      if (record && record->status == "error") failed_files.emplace(gid, FailedFileInfo{});
    }
  }
  if (failed_files.empty()) co_return failed_files;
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
      if (auto due = entry->reissue_due.find(gid); due != entry->reissue_due.end())
        slot->second.reissue_due = due->second;
      slot->second.install_path = entry->install_path;
      slot->second.base_urls = entry->base_urls;
      // Taken for every failed file, so that none is told later what an earlier try printed.
      if (client.try_causes) {
        slot->second.printed_cause =
            client.try_causes->take(file_addresses(file->second.path, entry->base_urls));
      }
    }
  }
  co_return failed_files;
}

// Every download evaluated, and its progress event sent.
std::vector<Evaluation> evaluate_all(App& app, const std::vector<PolledDownload>& polled,
                                     const StatusIndex& statuses, const FailedFiles& failed_files,
                                     const PollMoment& moment) {
  std::vector<Evaluation> evaluations;
  evaluations.reserve(polled.size());
  for (const auto& download : polled) {
    Evaluation evaluation = evaluate_download(download, statuses, failed_files, moment);
    (void)emit_progress(app, evaluation.progress);
    evaluations.push_back(std::move(evaluation));
  }
  return evaluations;
}

// The evaluations written back to the table; true for each download that is still the one this
// tick looked at.
Task<std::vector<bool>> write_back(ActiveDownloads& table,
                                   const std::vector<PolledDownload>& polled,
                                   const std::vector<Evaluation>& evaluations) {
  std::vector<bool> still_own(polled.size(), false);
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
    if (evaluation.completed_bytes != polled[i].completed_bytes)
      entry->completed_bytes = evaluation.completed_bytes;
    if (evaluation.tuner) entry->tuner = *evaluation.tuner;
    entry->speed = evaluation.speed;
    for (const auto& [gid, length] : evaluation.newly_complete)
      entry->complete_files.insert_or_assign(gid, length);
    for (const auto& [gid, due] : evaluation.reissue_pauses) entry->reissue_due.emplace(gid, due);
  }
  co_return still_own;
}

Task<void> apply_concurrency_changes(const Aria2Client& client,
                                     const std::vector<Evaluation>& evaluations) {
  for (const auto& evaluation : evaluations) {
    if (evaluation.concurrency_change)
      co_await set_max_concurrent_downloads(client, *evaluation.concurrency_change, "tuner");
  }
}

// The completed bytes of each download into its pending row.
void persist_completed(App& app, const std::vector<PolledDownload>& polled,
                       const std::vector<Evaluation>& evaluations,
                       const std::vector<bool>& still_own) {
  for (std::size_t i = 0; i < polled.size(); ++i) {
    // A download that left the table meanwhile keeps its row as the leaver left it.
    if (!still_own[i]) continue;
    auto persisted =
        update_completed(app.stores, polled[i].game_id, evaluations[i].completed_bytes);
    if (!persisted) {
      log::warn(
          kTarget,
          fmt::format("periodic pending-store persist failed: {}", display_text(persisted.error())),
          {log::field("game_id", polled[i].game_id)});
    }
  }
}

// The queued re-issues of the downloads that did not fail; the games that failed this tick, by
// their evaluation or by a re-issue that could not be made.
Task<std::vector<std::uint32_t>> run_retries(Orchestrator& orchestrator,
                                             std::vector<Evaluation>& evaluations) {
  std::vector<std::uint32_t> failed_games;
  for (const auto& evaluation : evaluations) {
    if (evaluation.error) failed_games.push_back(evaluation.progress.game_id);
  }
  for (auto& evaluation : evaluations) {
    // A download that fails this tick is removed anyway; a re-issue would only leave a transfer
    // behind.
    if (evaluation.error) continue;
    for (auto& retry : evaluation.retries)
      co_await run_retry(orchestrator, std::move(retry), failed_games);
  }
  co_return failed_games;
}

// Failed downloads leave the table, and their other transfers the agent.
Task<void> stop_failed_downloads(ActiveDownloads& table, const Aria2Client& client,
                                 StoreRegistry& app_stores,
                                 const std::vector<std::uint32_t>& failed_games) {
  if (failed_games.empty()) co_return;
  struct Leftover {
    std::uint32_t game_id;
    std::vector<std::string> gids;
    std::uint64_t completed_bytes;
  };
  std::vector<Leftover> leftovers;
  {
    auto downloads = co_await table.write();
    for (std::uint32_t game_id : failed_games) {
      auto found = downloads->find(game_id);
      if (found == downloads->end()) continue;
      leftovers.push_back({game_id, std::move(found->second.gids), found->second.completed_bytes});
      downloads->erase(found);
    }
  }
  for (const auto& leftover : leftovers)
    keep_completed_for_resume(app_stores, leftover.game_id, leftover.completed_bytes);
  // The failing file has stopped; its siblings would go on downloading for nobody. The pending
  // row and the partial files stay, so a resume continues where they ended.
  for (auto& leftover : leftovers) {
    auto removed = co_await remove_agent_downloads(client, std::move(leftover.gids));
    if (!removed) {
      log::warn(kTarget,
                fmt::format("could not stop the other transfers of a failed download: {}",
                            display_text(removed.error())),
                {log::field("game_id", leftover.game_id)});
    }
  }
}

// Finished downloads that did not fail move from the table to finalisation.
Task<void> hand_finished_on(Orchestrator& orchestrator, const std::vector<PolledDownload>& polled,
                            const std::vector<Evaluation>& evaluations,
                            const std::vector<std::uint32_t>& failed_games) {
  std::vector<ActiveDownload> finished;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    if (!evaluations[i].finished) continue;
    if (std::find(failed_games.begin(), failed_games.end(), polled[i].game_id) !=
        failed_games.end())
      continue;
    finished.push_back(ActiveDownload{});
    finished.back().game_id = polled[i].game_id;
    finished.back().run = polled[i].run;
  }
  if (finished.empty()) co_return;
  auto downloads = co_await orchestrator.active_downloads->write();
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
  for (const auto& download : handed)
    finished_gids.insert(finished_gids.end(), download.gids.begin(), download.gids.end());
  if (!finished_gids.empty()) {
    (void)co_await aria2_rpc_multicall(*orchestrator.rpc, "aria2.removeDownloadResult",
                                       std::move(finished_gids));
  }
  for (auto& download : handed) {
    orchestrator.app.runtime.spawn(finalize_install(orchestrator.app, std::move(download)),
                                   "install finalisation");
  }
}

// One tick after the watchdog: poll, evaluate, write back, persist, retry, fail, finish.
Task<void> poll_once(Orchestrator& orchestrator, std::uint64_t tick,
                     std::uint32_t& consecutive_failures, StatusRequest& request) {
  ActiveDownloads& table = *orchestrator.active_downloads;
  const Aria2Client& client = *orchestrator.rpc;

  const std::vector<PolledDownload> polled = co_await copy_polled(table);
  if (polled.empty()) co_return;
  const EngineResult<StatusLists> poll = co_await ask_statuses(client, polled, request);
  if (!poll) {
    co_await on_failed_poll(orchestrator, consecutive_failures, poll.error());
    co_return;
  }
  consecutive_failures = 0;
  const StatusIndex statuses(*poll);
  const PollMoment moment{
      std::chrono::steady_clock::now(), settings::read_speed_limit_mbps(orchestrator.app) > 0,
      std::chrono::milliseconds(orchestrator.app.config.agent_reissue_pause_ms)};

  const FailedFiles failed_files = co_await collect_failed_files(table, client, polled, statuses);
  std::vector<Evaluation> evaluations =
      evaluate_all(orchestrator.app, polled, statuses, failed_files, moment);
  const std::vector<bool> still_own = co_await write_back(table, polled, evaluations);
  co_await apply_concurrency_changes(client, evaluations);
  if (tick % kPersistEveryTicks == 0)
    persist_completed(orchestrator.app, polled, evaluations, still_own);
  const std::vector<std::uint32_t> failed_games = co_await run_retries(orchestrator, evaluations);
  co_await stop_failed_downloads(table, client, orchestrator.app.stores, failed_games);
  co_await hand_finished_on(orchestrator, polled, evaluations, failed_games);
}

}  // namespace

Task<std::optional<DownloadProgress>> snapshot_download(Orchestrator& orchestrator,
                                                        std::uint32_t game_id,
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

namespace {

// Never returns; it ends with the process.
Task<void> run_monitor_loop(std::shared_ptr<Orchestrator> orchestrator) {
  std::uint64_t tick = 0;
  std::uint32_t consecutive_failures = 0;
  StatusRequest request;
  for (;;) {
    co_await Runtime::sleep(kMonitorTick);
    ++tick;
    co_await drop_stuck_scans(orchestrator->app, *orchestrator->active_downloads);
    co_await poll_once(*orchestrator, tick, consecutive_failures, request);
  }
}

}  // namespace

void start_monitor(std::shared_ptr<Orchestrator> orchestrator) {
  Runtime& runtime = orchestrator->app.runtime;
  runtime.spawn(run_monitor_loop(std::move(orchestrator)), "download monitor");
}

}  // namespace velkarune::download
