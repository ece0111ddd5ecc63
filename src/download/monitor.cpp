#include "download/monitor.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "config.h"
#include "core/logging.h"
#include "download/agent_downloads.h"
#include "download/download_error.h"
#include "download/end_pace.h"
#include "download/file_retry.h"
#include "download/finalize.h"
#include "download/install_scan.h"
#include "download/status_poll.h"
#include "download/store.h"
#include "download/unhealthy_poll.h"

namespace velkarune::download {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";

// What the monitor keeps from tick to tick: the paging of its requests, and per handed-over
// download (of one run) the records that can still change what it shows.
struct LiveStatuses {
  std::shared_ptr<DownloadRun> run;
  StatusIndex records;
  // What the pending row holds: the start wrote the run's first figure, the monitor each later
  // one. The row carries the whole manifest, so an unchanged figure is not written again.
  std::uint64_t persisted_bytes = 0;
  EndPace pace;
};
struct PollState {
  StatusPoll poll;
  std::unordered_map<std::uint32_t, LiveStatuses> downloads;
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

bool any_handed_over(const ActiveDownloads::ReadView& downloads) {
  for (const auto& [game_id, entry] : downloads.map()) {
    (void)game_id;
    if (!entry.gids.empty()) return true;
  }
  return false;
}

// The records that can have changed since the last tick: one multicall, then the few files that
// left the active list by GID.
Task<EngineResult<std::vector<TellStatusResp>>> ask_statuses(const Aria2Client& client,
                                                             StatusPoll& poll) {
  auto reply = co_await aria2_post<Json>(client, multicall_body(client, poll.calls()));
  if (!reply) co_return std::move(reply).error();
  auto answer = poll.read(std::move(*reply));
  if (!answer) co_return std::move(answer).error();
  if (!answer->left_active.empty()) {
    auto left =
        co_await aria2_tell_status_each<StatusLists>(client, answer->left_active, status_keys());
    if (!left) co_return std::move(left).error();
    for (auto& records : *left) {
      for (auto& record : records) answer->records.push_back(std::move(record));
    }
  }
  co_return std::move(answer->records);
}

// Whether every file of the download still to finish has reported complete, or one has failed:
// what a check between ticks looks for.
bool ends_or_fails(const ActiveDownload& entry, const StatusIndex& live) {
  const std::size_t outstanding =
      entry.gids.size() - std::min(entry.gids.size(), entry.complete_files.size());
  bool all_complete = live.size() >= outstanding;
  bool failed = false;
  live.for_each([&](const TellStatusResp& record) {
    if (record.status != "complete") all_complete = false;
    // A file waiting out its pause before a re-issue is the next tick's business.
    if (record.status == "error" && !entry.reissue_due.contains(record.gid)) failed = true;
  });
  return all_complete || failed;
}

// The records handed to the downloads whose files they are (a file already known complete takes
// none), and the handed-over downloads copied for this tick with their speed meters lent. Between
// ticks (`full` false) the records are only kept, and nothing is copied unless a download ended or
// a file failed: the tick's work then comes at once.
Task<std::vector<PolledDownload>> take_records(ActiveDownloads& table, PollState& state,
                                               std::vector<TellStatusResp> records, bool full,
                                               bool& near_end) {
  std::vector<PolledDownload> polled;
  auto downloads = co_await table.write();
  std::erase_if(state.downloads, [&downloads](const auto& item) {
    const ActiveDownload* entry = downloads.find(item.first);
    return !entry || entry->gids.empty() || entry->run != item.second.run;
  });
  std::vector<std::pair<ActiveDownload*, LiveStatuses*>> owners;
  for (auto& [game_id, entry] : downloads.map()) {
    if (entry.gids.empty()) continue;
    LiveStatuses& live = state.downloads[game_id];
    if (live.run != entry.run) {
      live.run = entry.run;
      live.persisted_bytes = entry.completed_bytes;
    }
    owners.emplace_back(&entry, &live);
  }
  for (auto& record : records) {
    for (auto& [entry, live] : owners) {
      if (!entry->gid_files.contains(record.gid) || entry->complete_files.contains(record.gid))
        continue;
      live->records.update(std::move(record));
      break;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  near_end = false;
  for (auto& [entry, live] : owners)
    near_end = live->pace.near_end(*entry, live->records, now, kEndPoll) || near_end;
  if (!full && std::none_of(owners.begin(), owners.end(), [](const auto& owner) {
        return ends_or_fails(*owner.first, owner.second->records);
      }))
    co_return polled;
  for (auto& [entry, live] : owners) {
    polled.push_back(polled_copy(*entry, live->records));
    polled.back().speed = std::move(entry->speed);
  }
  co_return polled;
}

// The files in status "error", with what the table knows of them; only these need their manifest
// entries.
Task<FailedFiles> collect_failed_files(ActiveDownloads& table, const Aria2Client& client,
                                       const std::vector<PolledDownload>& polled,
                                       const PollState& state) {
  FailedFiles failed_files;
  for (const auto& download : polled) {
    const StatusIndex& statuses = state.downloads.at(download.game_id).records;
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

// Every download evaluated with its lent meter, and its progress event sent.
std::vector<Evaluation> evaluate_all(App& app, std::vector<PolledDownload>& polled,
                                     const PollState& state, const FailedFiles& failed_files,
                                     const PollMoment& moment) {
  std::vector<Evaluation> evaluations;
  evaluations.reserve(polled.size());
  for (auto& download : polled) {
    Evaluation evaluation =
        evaluate_download(download, std::move(download.speed),
                          state.downloads.at(download.game_id).records, failed_files, moment);
    (void)emit_progress(app, evaluation.progress);
    evaluations.push_back(std::move(evaluation));
  }
  return evaluations;
}

// Records that will not change again leave the live ones: complete files are known complete from
// here on, and a failed or removed file's GID is re-issued or goes with its download.
void drop_final_records(PollState& state, const std::vector<PolledDownload>& polled,
                        const std::vector<Evaluation>& evaluations) {
  for (std::size_t i = 0; i < polled.size(); ++i) {
    const PolledDownload& download = polled[i];
    const Evaluation& evaluation = evaluations[i];
    StatusIndex& records = state.downloads.at(download.game_id).records;
    // By GID, so a tick with many failed files costs what they are, not their product with the
    // re-issues.
    std::unordered_set<std::string_view> reissued;
    reissued.reserve(evaluation.retries.size());
    for (const QueuedRetry& retry : evaluation.retries) reissued.insert(retry.gid);
    for (const auto& gid : download.gids) {
      const TellStatusResp* record = records.find(gid);
      if (!record) continue;
      // A failed file is looked at again each tick until it is re-issued or its download fails:
      // one waiting out its pause (or a paused download) is reported stopped only once.
      const bool settled =
          record->status == "complete" || record->status == "removed" ||
          (record->status == "error" && (evaluation.error || reissued.contains(gid)));
      if (settled) records.erase(gid);
    }
  }
}

// The evaluations written back to the table; true for each download that is still the one this
// tick looked at.
Task<std::vector<bool>> write_back(ActiveDownloads& table,
                                   const std::vector<PolledDownload>& polled,
                                   std::vector<Evaluation>& evaluations) {
  std::vector<bool> still_own(polled.size(), false);
  auto downloads = co_await table.write();
  for (std::size_t i = 0; i < polled.size(); ++i) {
    ActiveDownload* entry = downloads.find(polled[i].game_id);
    if (!entry || entry->run != polled[i].run) continue;
    still_own[i] = true;
    Evaluation& evaluation = evaluations[i];
    if (evaluation.verifying != polled[i].verifying) {
      if (entry->verifying && !evaluation.verifying) entry->verify_finished = true;
      entry->verifying = evaluation.verifying;
    }
    if (evaluation.completed_bytes != polled[i].completed_bytes)
      entry->completed_bytes = evaluation.completed_bytes;
    if (evaluation.tuner) entry->tuner = *evaluation.tuner;
    entry->speed = std::move(evaluation.speed);
    for (const auto& [gid, length] : evaluation.newly_complete) {
      auto [at, added] = entry->complete_files.try_emplace(gid, length);
      if (added) entry->complete_files_bytes += length;
    }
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

// The completed bytes of each download into its pending row, where they changed.
void persist_completed(App& app, const std::vector<PolledDownload>& polled,
                       const std::vector<Evaluation>& evaluations,
                       const std::vector<bool>& still_own, PollState& state) {
  for (std::size_t i = 0; i < polled.size(); ++i) {
    // A download that left the table meanwhile keeps its row as the leaver left it.
    if (!still_own[i]) continue;
    const std::uint64_t completed_bytes = evaluations[i].completed_bytes;
    std::uint64_t& persisted_bytes = state.downloads.at(polled[i].game_id).persisted_bytes;
    if (completed_bytes == persisted_bytes) continue;
    auto persisted = update_completed(app.stores, polled[i].game_id, completed_bytes);
    // A failed write is tried again at the next persist.
    if (persisted) {
      persisted_bytes = completed_bytes;
    } else {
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
  // The agent keeps every result until told otherwise; once handed on, nobody asks for these. The
  // finalisation needs none of them, so it does not wait for their removal.
  std::vector<std::string> finished_gids;
  for (auto& download : handed) {
    finished_gids.insert(finished_gids.end(), download.gids.begin(), download.gids.end());
    orchestrator.app.runtime.spawn(finalize_install(orchestrator.app, std::move(download)),
                                   "install finalisation");
  }
  if (!finished_gids.empty()) {
    (void)co_await aria2_rpc_multicall(*orchestrator.rpc, "aria2.removeDownloadResult",
                                       std::move(finished_gids));
  }
}

// One poll: on a tick (`full`), evaluate, write back, persist, retry, fail, finish; between ticks
// the same only for a download that ended or has a failed file. A failed poll between ticks is
// not counted: the tick after it asks again. True when a download's end is near.
Task<bool> poll_once(Orchestrator& orchestrator, bool full, bool persist,
                     std::uint32_t& consecutive_failures, PollState& state) {
  ActiveDownloads& table = *orchestrator.active_downloads;
  const Aria2Client& client = *orchestrator.rpc;

  {
    auto downloads = co_await table.read();
    if (!any_handed_over(downloads)) co_return false;
  }
  EngineResult<std::vector<TellStatusResp>> poll = co_await ask_statuses(client, state.poll);
  if (!poll) {
    if (full) co_await on_failed_poll(orchestrator, consecutive_failures, poll.error());
    co_return false;
  }
  consecutive_failures = 0;
  bool near_end = false;
  std::vector<PolledDownload> polled =
      co_await take_records(table, state, std::move(*poll), full, near_end);
  if (polled.empty()) co_return near_end;
  const PollMoment moment{
      std::chrono::steady_clock::now(), orchestrator.speed_limit->mbps.load() > 0,
      std::chrono::milliseconds(orchestrator.app.config.agent_reissue_pause_ms)};

  const FailedFiles failed_files = co_await collect_failed_files(table, client, polled, state);
  std::vector<Evaluation> evaluations =
      evaluate_all(orchestrator.app, polled, state, failed_files, moment);
  const std::vector<bool> still_own = co_await write_back(table, polled, evaluations);
  drop_final_records(state, polled, evaluations);
  co_await apply_concurrency_changes(client, evaluations);
  if (persist) persist_completed(orchestrator.app, polled, evaluations, still_own, state);
  const std::vector<std::uint32_t> failed_games = co_await run_retries(orchestrator, evaluations);
  co_await stop_failed_downloads(table, client, orchestrator.app.stores, failed_games);
  co_await hand_finished_on(orchestrator, polled, evaluations, failed_games);
  co_return near_end;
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
  std::uint32_t consecutive_failures = 0;
  PollState state;
  auto last_tick = std::chrono::steady_clock::now();
  auto last_persist = last_tick;
  bool near_end = false;
  for (;;) {
    co_await Runtime::sleep(near_end ? kNearEndPoll : kEndPoll);
    const auto now = std::chrono::steady_clock::now();
    // Ticks keep their pace whatever the polls between them took.
    const bool full = now - last_tick >= kMonitorTick - kEndPoll / 2;
    if (full) {
      last_tick = now;
      co_await drop_stuck_scans(orchestrator->app, *orchestrator->active_downloads);
    }
    const bool persist = full && now - last_persist >= kPersistEvery;
    if (persist) last_persist = now;
    near_end = co_await poll_once(*orchestrator, full, persist, consecutive_failures, state);
  }
}

}  // namespace

void start_monitor(std::shared_ptr<Orchestrator> orchestrator) {
  Runtime& runtime = orchestrator->app.runtime;
  runtime.spawn(run_monitor_loop(std::move(orchestrator)), "download monitor");
}

}  // namespace velkarune::download
