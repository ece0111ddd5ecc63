/*
 * Pauses, resumes and cancels a game's download, and deletes the files of a cancelled one when
 * asked. The active table is read under its lock and what is needed is copied out, so no table
 * lock is held during a call to the agent. A resume of a game that is not active starts it again
 * from its stored row. Cancelling keeps a strict order: plan the wipe, stop the transfers, take
 * the entry out of the table, drop the stored row, then delete. Planning and deleting are separate
 * steps, so that the same plan can be run a second time by the run task.
 */
#include "download/controls.h"
#include "download/controls_internal.h"

#include <cerrno>
#include <iterator>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "download/agent_downloads.h"
#include "download/install_scan.h"
#include "download/monitor.h"
#include "download/orchestrator.h"
#include "download/progress_events.h"
#include "download/store.h"
#include "game/records.h"
#include "platform/case_insensitive_path.h"
#include "platform/folder_removal.h"

namespace velkarune::download {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";

// Both sides of a folder comparison go through here, so links and ".." cannot make one place look
// like two. The end of the path need not exist yet; on an error the path is only tidied as text.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path.lexically_normal() : out;
}

// True when inner is folder itself or lies below it, compared by whole components.
bool is_same_or_below(const fs::path& inner, const fs::path& folder) {
  auto a = folder.begin();
  auto b = inner.begin();
  for (; a != folder.end(); ++a, ++b) {
    if (a->empty()) continue;
    // With folder /games/a, the path /games/a/x passes and /games/ab fails, since "ab" is not "a".
    // A path that runs out first, such as /games, lies above the folder and fails too.
    if (b == inner.end() || *a != *b) return false;
  }
  return true;
}

void log_wipe(const WipePlan& plan, const WipeOutcome& outcome, std::uint32_t game_id) {
  std::vector<log::Field> fields{log::field("dir", plan.folder), log::field("game_id", game_id)};
  switch (outcome.kind) {
    case WipeOutcome::Kind::Wiped:
      fields.push_back(log::field("files", static_cast<std::uint64_t>(outcome.files)));
      fields.push_back(log::field("folder_removed", outcome.folder_removed));
      log::info(kTarget, "wiped install dir on cancel", std::move(fields));
      break;
    case WipeOutcome::Kind::NotFound:
      break;
    case WipeOutcome::Kind::Failed:
      log::warn(kTarget, fmt::format("failed to wipe install dir: {}", outcome.error),
                std::move(fields));
      break;
  }
}

// Removes path unless it names a folder; true when it existed. A failure other than "not found"
// becomes the outcome's error when it is the first.
bool remove_file(const fs::path& path, WipeOutcome& outcome) {
  std::error_code ec;
  // Looks at a link itself, not at its target: a link to a folder is removed as a link and the
  // folder behind it stays.
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
  if (fs::remove(path, ec)) return true;
  if (ec && ec != std::errc::no_such_file_or_directory && outcome.error.empty())
    outcome.error = os_error_text(ec);
  return false;
}

// rmdir only: it removes nothing but an empty folder, and never follows nor removes a link.
bool remove_empty_folder(const fs::path& folder, WipeOutcome& outcome) {
  if (::rmdir(folder.c_str()) == 0) return true;
  const int error = errno;
  // A folder that still holds something, is already gone or is no folder at all is an expected
  // result and leaves the error empty.
  if (error != ENOTEMPTY && error != EEXIST && error != ENOENT && error != ENOTDIR &&
      outcome.error.empty()) {
    outcome.error = os_error_text(error);
  }
  return false;
}

// The folders between the file and the install folder, deepest first, each removed while empty.
void remove_emptied_folders(const fs::path& folder, const fs::path& file, WipeOutcome& outcome) {
  // For folder /g and file /g/a/b/c.pak the list becomes /g/a, /g/a/b; the second goes first,
  // since /g/a cannot be empty before it.
  const fs::path relative = file.lexically_relative(folder);
  std::vector<fs::path> between;
  fs::path current = folder;
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    // A path that leads out of the install folder, or is that folder, ends the work here. No
    // folder has been touched yet, because removal starts only after the whole path has been
    // walked.
    if (*part == ".." || *part == "." || part->empty()) return;
    current /= *part;
    if (std::next(part) != relative.end()) between.push_back(current);
  }
  for (auto it = between.rbegin(); it != between.rend(); ++it) {
    // A folder that still holds something keeps its parents from being empty, so there is no point
    // in climbing further.
    if (!remove_empty_folder(*it, outcome)) return;
  }
}

BeginRequest request_from_row(PendingDownload row, UrlOrder url_order) {
  BeginRequest request;
  request.game_id = row.game_id;
  request.install_path = std::move(row.install_path);
  request.language = std::move(row.language);
  request.executable = std::move(row.executable);
  request.manifest = std::move(row.manifest);
  request.base_urls = std::move(row.base_urls);
  request.variant = row.variant;
  request.ptr_subfolder = std::move(row.ptr_subfolder);
  request.ptr_version = std::move(row.ptr_version);
  request.url_order = url_order;
  return request;
}

// Returns a copy, so the lock is gone before the caller talks to the agent. An unknown game and
// one without GIDs both give an empty list.
Task<std::vector<std::string>> gids_of(Orchestrator& orchestrator, std::uint32_t game_id) {
  auto downloads = co_await orchestrator.active_downloads->read();
  const ActiveDownload* entry = downloads.find(game_id);
  co_return entry ? entry->gids : std::vector<std::string>();
}

}  // namespace

WipePlan plan_wipe(StoreRegistry& stores, const fs::path& folder, Manifest manifest) {
  WipePlan plan;
  plan.folder = folder;
  plan.manifest = std::move(manifest);
  const fs::path target = resolved(folder);
  // The records decide how far the wipe may go: as soon as one installed game lies in the target
  // folder or below it, only files with an agent control file may be deleted.
  if (auto records = game::list_install_records(stores)) {
    for (const auto& [game_id, install] : *records) {
      (void)game_id;
      std::vector<fs::path> installed{resolved(install.install_path)};
      if (install.ptr)
        installed.push_back(
            platform::resolve_ignoring_case(installed.front(), install.ptr->subfolder));
      for (const auto& place : installed) {
        // For a target of /g/game, a recorded install at /g/game or a test version at /g/game/ptr
        // restricts the plan. Records with an empty path do not count.
        if (!install.install_path.empty() && is_same_or_below(resolved(place), target))
          plan.partial_files_only = true;
      }
    }
  } else {
    // Without the records nobody can tell a fresh folder from an installed game.
    plan.partial_files_only = true;
  }
  return plan;
}

// Deletes only what the manifest names, plus the control files beside it and folders left empty,
// so files the user added stay. It may run again with the same plan: files already gone are passed
// over.
WipeOutcome run_wipe(const WipePlan& plan) {
  WipeOutcome outcome;
  std::error_code ec;
  const auto status = fs::symlink_status(plan.folder, ec);
  // The system would read a path only up to a NUL and act on the folder that part names.
  if (holds_nul(plan.folder.native()) || ec || !fs::exists(status)) {
    outcome.kind = WipeOutcome::Kind::NotFound;
    return outcome;
  }
  for (const auto& entry : plan.manifest) {
    auto location = manifest_entry_location(plan.folder, entry);
    if (!location) continue;
    // The agent keeps this file beside a transfer that is not complete. Under partial_files_only,
    // data.pak goes when data.pak.aria2 exists and stays when it does not.
    const fs::path control = location->string() + ".aria2";
    std::error_code probe;
    const bool partial = fs::exists(fs::symlink_status(control, probe));
    if (plan.partial_files_only && !partial) continue;
    // The data file goes before its control file: if the launcher ended between the two, what is
    // left would still be recognised as partial by a later wipe.
    if (remove_file(*location, outcome)) ++outcome.files;
    (void)remove_file(control, outcome);
    // The agent writes its control file as this name first, then renames it.
    (void)remove_file(control.string() + "__temp", outcome);
    remove_emptied_folders(plan.folder, *location, outcome);
  }
  // rmdir would take an empty home folder as readily as a game folder, so such places are ruled
  // out first.
  if (!platform::is_root_or_home_folder(plan.folder))
    outcome.folder_removed = remove_empty_folder(plan.folder, outcome);
  // One failed removal does not stop the loop; the first error is kept and turns the whole outcome
  // into Failed, even if other files were deleted.
  if (!outcome.error.empty()) outcome.kind = WipeOutcome::Kind::Failed;
  return outcome;
}

Task<EngineResult<void>> pause_download(std::shared_ptr<Orchestrator> orchestrator,
                                        std::uint32_t game_id) {
  std::vector<std::string> gids;
  {
    auto downloads = co_await orchestrator->active_downloads->read();
    const ActiveDownload* entry = downloads.find(game_id);
    if (!entry)
      co_return EngineError::invalid_input(fmt::format("no active download for game {}", game_id));
    gids = entry->gids;
  }
  // The entry exists but no transfer has been handed over yet, so there is nothing to pause. The
  // call succeeds and the scan goes on.
  if (gids.empty()) {
    log::debug(kTarget, "pause: no-op (still in scan phase)", {log::field("game_id", game_id)});
    co_return EngineResult<void>();
  }
  auto paused = co_await aria2_rpc_multicall(*orchestrator->rpc, "aria2.pause", std::move(gids));
  if (!paused) co_return paused;
  // Reached only once the agent has accepted the multicall, so a refused pause never shows as
  // paused.
  if (auto snapshot = co_await snapshot_download(*orchestrator, game_id, DownloadState::Paused)) {
    (void)emit_progress(orchestrator->app, std::move(*snapshot));
  }
  co_return EngineResult<void>();
}

Task<EngineResult<void>> resume_download(std::shared_ptr<Orchestrator> orchestrator,
                                         std::uint32_t game_id, UrlOrder url_order) {
  bool active = false;
  {
    auto downloads = co_await orchestrator->active_downloads->read();
    active = downloads->contains(game_id);
  }
  if (!active) {
    {
      // Its row stays until the finalisation ends; a restart from it would run the game twice.
      auto finalizing = co_await orchestrator->finalizing_games->lock.read();
      if (orchestrator->finalizing_games->games.contains(game_id)) {
        co_return EngineError::invalid_input(
            fmt::format("game {} already has a download in progress", game_id));
      }
    }
    auto rows = load_pending_downloads(orchestrator->app.stores);
    if (!rows)
      co_return EngineError::internal(
          fmt::format("read pending store: {}", display_text(rows.error())));
    auto row = take_pending_for_game(std::move(*rows), game_id);
    if (!row)
      co_return EngineError::invalid_input(fmt::format("no pending download for game {}", game_id));
    // Nothing is unpaused on this path: the stored row goes through the normal start again, with
    // the URL order of this call, and the result of that start is the answer.
    co_return co_await begin_install(orchestrator, request_from_row(std::move(*row), url_order));
  }
  // Looked up anew, as the lock was released after the first check. A download that ended in
  // between gives an empty list and the call succeeds without doing anything.
  std::vector<std::string> gids = co_await gids_of(*orchestrator, game_id);
  if (gids.empty()) {
    log::debug(kTarget, "resume: no-op (still in scan phase)", {log::field("game_id", game_id)});
    co_return EngineResult<void>();
  }
  auto resumed = co_await aria2_rpc_multicall(*orchestrator->rpc, "aria2.unpause", std::move(gids));
  if (!resumed) co_return resumed;
  if (auto snapshot =
          co_await snapshot_download(*orchestrator, game_id, DownloadState::Downloading)) {
    (void)emit_progress(orchestrator->app, std::move(*snapshot));
  }
  co_return EngineResult<void>();
}

Task<EngineResult<void>> cancel_download(std::shared_ptr<Orchestrator> orchestrator,
                                         std::uint32_t game_id, bool delete_files) {
  App& app = orchestrator->app;
  // A copy taken under the lock and used across the awaits below. The table may change meanwhile,
  // which is why its run is compared again before the entry is erased.
  std::optional<ActiveDownload> entry;
  {
    // One view over both tables: the monitor moves a finished download from one to the other
    // under both locks, so it is always found in one of them.
    auto downloads = co_await orchestrator->active_downloads->read();
    auto finalizing = co_await orchestrator->finalizing_games->lock.read();
    if (orchestrator->finalizing_games->games.contains(game_id)) {
      finalizing.release();
      downloads.release();
      log::info(kTarget, "cancel: ignored (download already finalizing)",
                {log::field("game_id", game_id)});
      co_return EngineResult<void>();
    }
    if (const ActiveDownload* found = downloads.find(game_id)) entry = *found;
  }

  std::optional<WipePlan> plan;
  // Planned before anything is removed, because the manifest may come from the stored row, which
  // is dropped further down.
  if (delete_files) {
    std::optional<PendingDownload> row;
    if (auto rows = load_pending_downloads(app.stores))
      row = take_pending_for_game(std::move(*rows), game_id);
    std::optional<fs::path> folder;
    Manifest manifest;
    if (entry)
      folder = fs::path(entry->install_path);
    else if (row)
      folder = fs::path(row->install_path);
    // The folder is taken from the running entry first, the manifest from the stored row first.
    // Without a row the list is rebuilt from the files tied to the entry's GIDs.
    if (row)
      manifest = std::move(row->manifest);
    else if (entry) {
      for (const auto& [gid, file] : entry->gid_files) {
        (void)gid;
        manifest.push_back(file);
      }
    }
    // With neither an entry nor a row no folder is known, so there is no plan and nothing gets
    // deleted.
    if (folder) {
      StoreRegistry& stores = app.stores;
      auto planning = [&stores, &folder, &manifest] {
        return plan_wipe(stores, *folder, std::move(manifest));
      };
      // The lambda borrows locals of this coroutine, which stay alive because it is awaited here.
      // Reading records and resolving paths can block, so it runs on the blocking pool.
      plan = co_await app.runtime.run_blocking(planning);
    }
  }

  std::vector<std::string> removed_gids;
  // The transfers must stop before the wipe, or the agent could write files back into the folder
  // just cleared.
  if (entry && !entry->gids.empty()) {
    auto removed = co_await remove_agent_downloads(*orchestrator->rpc, entry->gids);
    // Up to here the table, the stored row and the files are unchanged, so after a failure the
    // cancel can be repeated.
    if (!removed) co_return removed;
    removed_gids = entry->gids;
  }

  std::vector<std::string> late_gids;
  if (entry) {
    auto downloads = co_await orchestrator->active_downloads->write();
    auto found = downloads->find(game_id);
    // Comparing the run tells this download from a newer one of the same game, whose entry must
    // stay.
    if (found != downloads->end() && found->second.run == entry->run) {
      if (plan) {
        // A hand-over still on its way writes into the folder after this wipe; the run task
        // repeats it once those transfers are gone.
        WipePlan late = *plan;
        // The clean-up holds its own copy of the plan, since it can run after this coroutine has
        // ended. It is set under the same table lock as the erase, so whoever finds the entry gone
        // finds the clean-up in place.
        std::lock_guard lock(found->second.run->mutex);
        found->second.run->late_cleanup = [late] { (void)run_wipe(late); };
      }
      // Collects GIDs added since the copy was taken: with a and b removed and a, b, c listed now,
      // only c is left to remove.
      for (const auto& gid : found->second.gids) {
        if (std::find(removed_gids.begin(), removed_gids.end(), gid) == removed_gids.end())
          late_gids.push_back(gid);
      }
      downloads->erase(found);
    }
  }
  // Done after the table lock is released, as the removal may wait for seconds. Its failure is
  // ignored because the entry is already gone and the cancel can only go forward.
  if (!late_gids.empty())
    (void)co_await remove_agent_downloads(*orchestrator->rpc, std::move(late_gids));

  (void)remove_pending_download(app.stores, game_id);

  if (plan) {
    const WipePlan& wipe = *plan;
    auto wiping = [&wipe]() -> WipeOutcome {
      // An exception becomes a Failed outcome, so the cancel still reaches its log line and its
      // final event.
      try {
        return run_wipe(wipe);
      } catch (...) {
        return WipeOutcome{WipeOutcome::Kind::Failed, "background task failed"};
      }
    };
    WipeOutcome outcome = co_await app.runtime.run_blocking(wiping);
    log_wipe(wipe, outcome, game_id);
  }

  // Sent whether or not the wipe worked, and also when the game had neither an entry nor a row:
  // cancelling an unknown download succeeds.
  emit_failed(app, game_id, "cancelled");
  log::info(kTarget, "download cancelled",
            {log::field("game_id", game_id), log::field("delete_files", delete_files)});
  co_return EngineResult<void>();
}

}  // namespace velkarune::download
