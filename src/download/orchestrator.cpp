#include "download/orchestrator.h"

#include <algorithm>

#include <fmt/format.h>

#include "config.h"
#include "core/logging.h"
#include "download/agent_downloads.h"
#include "download/error_keys.h"
#include "download/handover.h"
#include "download/install_scan.h"
#include "download/link_guard.h"
#include "download/progress_events.h"
#include "download/start_preparation.h"
#include "download/store.h"
#include "download/tuner.h"

namespace velkarune::download {
namespace {

// Hands a registered download to the agent. keep_row_on_failure: the start resumed a row that
// existed before it, so a failed hand-over must not forget the download.
Task<void> run_install_task(std::shared_ptr<Orchestrator> orchestrator,
                            std::shared_ptr<DownloadRun> run, std::uint32_t game_id,
                            std::string install_path, Manifest manifest,
                            std::vector<std::string> base_urls, UrlOrder url_order,
                            std::shared_ptr<StartPreparation> prepared, bool keep_row_on_failure);

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";
constexpr std::chrono::milliseconds kDiskKindLimit{3'000};
constexpr std::chrono::milliseconds kPreScanLimit{60'000};

std::uint32_t clamp_u32(std::size_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The row takes the request's manifest for the time of the write (give it back after): a big
// game's manifest is not copied.
PendingDownload pending_row(BeginRequest& request, std::uint64_t last_completed_bytes) {
  PendingDownload row;
  row.game_id = request.game_id;
  row.install_path = request.install_path;
  row.language = request.language;
  row.executable = request.executable;
  row.base_urls = request.base_urls;
  row.manifest = std::move(request.manifest);
  row.last_completed_bytes = last_completed_bytes;
  row.variant = request.variant;
  row.ptr_subfolder = request.ptr_subfolder;
  row.ptr_version = request.ptr_version;
  return row;
}

// The refusal of the one-download-at-a-time rule for this game, if any.
std::optional<EngineError> table_refusal(const ActiveDownloads::Map& map, std::uint32_t game_id) {
  if (map.contains(game_id)) {
    return EngineError::invalid_input(
        fmt::format("game {} already has a download in progress", game_id));
  }
  for (const auto& [other, entry] : map) {
    (void)entry;
    return EngineError::invalid_input(fmt::format("another:{}", other));
  }
  return std::nullopt;
}

// The figure a resume starts from: the row's, for the same folder and manifest while the folder
// is there, and never past the total; a new manifest or folder starts from what is on disk.
std::uint64_t held_completed_bytes(const std::optional<PendingDownload>& previous,
                                   const BeginRequest& request) {
  if (!previous || previous->install_path != request.install_path ||
      previous->manifest != request.manifest)
    return 0;
  std::error_code ec;
  if (!std::filesystem::is_directory(request.install_path, ec)) return 0;
  return std::min(previous->last_completed_bytes, manifest_total_bytes(request.manifest));
}

// What the pre-scan found can hold at most: the sizes of the entries on disk.
std::uint64_t bytes_present(const Manifest& manifest, const PreScan& scan) {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < std::min(manifest.size(), scan.present.size()); ++i) {
    if (scan.present[i]) bytes += manifest[i].size;
  }
  return bytes;
}

bool is_own_entry(const ActiveDownload* entry, const std::shared_ptr<DownloadRun>& run) {
  return entry != nullptr && entry->run == run;
}

// The agent's transfers of a start whose entry has gone (cancelled, dropped by the watchdog or by a
// respawn, or replaced by a new start) before its GIDs were recorded: nobody else knows them.
Task<void> drop_unrecorded_transfers(Orchestrator& orchestrator,
                                     const std::shared_ptr<DownloadRun>& run, std::uint32_t game_id,
                                     std::vector<std::string> gids) {
  log::info(
      kTarget,
      "download left before its hand-over was recorded: removing its transfers from the agent",
      {log::field("game_id", game_id),
       log::field("gids", static_cast<std::uint64_t>(gids.size()))});
  auto removed = co_await remove_agent_downloads(*orchestrator.rpc, std::move(gids));
  if (!removed) {
    log::warn(
        kTarget,
        fmt::format("could not remove unrecorded transfers: {}", display_text(removed.error())),
        {log::field("game_id", game_id)});
  }
  std::function<void()> cleanup;
  {
    std::lock_guard lock(run->mutex);
    cleanup = std::move(run->late_cleanup);
  }
  if (cleanup) co_await orchestrator.app.runtime.run_blocking(std::move(cleanup));
}

}  // namespace

Json transfer_options(const std::string& install_path, std::uint32_t max_tries,
                      const ConcurrencyTuner* tuner) {
  Json options = Json::object();
  options["dir"] = install_path;
  options["check-integrity"] = "true";
  options["continue"] = "true";
  options["allow-overwrite"] = "true";
  options["auto-file-renaming"] = "false";
  options["file-allocation"] = "none";
  options["enable-mmap"] = "false";
  options["max-tries"] = std::to_string(max_tries);
  if (tuner) {
    options["split"] = std::to_string(tuner->split);
    options["max-connection-per-server"] = std::to_string(tuner->max_conn);
  }
  return options;
}

Task<EngineResult<void>> begin_install(std::shared_ptr<Orchestrator> orchestrator,
                                       BeginRequest request) {
  App& app = orchestrator->app;
  ActiveDownloads& table = *orchestrator->active_downloads;
  const std::uint32_t game_id = request.game_id;
  {
    auto downloads = co_await table.read();
    if (auto refusal = table_refusal(downloads.map(), game_id)) co_return std::move(*refusal);
  }
  {
    // A game whose finalisation runs still has its row; a start beside it would run twice.
    auto finalizing = co_await orchestrator->finalizing_games->lock.read();
    if (orchestrator->finalizing_games->games.contains(game_id)) {
      co_return EngineError::invalid_input(
          fmt::format("game {} already has a download in progress", game_id));
    }
  }
  // One read of the store: another game's row refuses the start, this game's row is resumed.
  std::optional<PendingDownload> previous;
  if (auto rows = load_pending_downloads(app.stores)) {
    for (const auto& row : *rows) {
      if (row.game_id != game_id)
        co_return EngineError::invalid_input(fmt::format("another:{}", row.game_id));
    }
    previous = take_pending_for_game(std::move(*rows), game_id);
  }
  if (request.manifest.empty()) co_return EngineError::invalid_input("manifest is empty");
  if (request.base_urls.empty()) co_return EngineError::invalid_input("base_urls is empty");

  const std::uint64_t previous_bytes = held_completed_bytes(previous, request);

  {
    PendingDownload row = pending_row(request, previous_bytes);
    auto persisted = put_pending_download(app.stores, row);
    request.manifest = std::move(row.manifest);
    if (!persisted) {
      log::warn(
          kTarget,
          fmt::format("failed to persist pending download: {}", display_text(persisted.error())),
          {log::field("game_id", game_id)});
    }
  }

  ActiveRegistration registration;
  registration.game_id = game_id;
  registration.install_path = request.install_path;
  registration.language = request.language;
  registration.executable = request.executable;
  registration.variant = request.variant;
  registration.ptr_subfolder = request.ptr_subfolder;
  registration.ptr_version = request.ptr_version;
  registration.previous_completed_bytes = previous_bytes;
  ActiveDownload entry = registered_download(std::move(registration), request.manifest);
  const std::uint64_t total_bytes = entry.total_bytes;
  std::shared_ptr<DownloadRun> run = entry.run;

  std::optional<EngineError> late_refusal;
  {
    // The checks above ran in separate lock sections; another start may have slipped in since.
    auto downloads = co_await table.write();
    late_refusal = table_refusal(downloads.map(), game_id);
    if (!late_refusal) downloads->insert_or_assign(game_id, std::move(entry));
  }
  if (late_refusal) {
    // Leave the store as this start found it.
    if (previous)
      (void)put_pending_download(app.stores, *previous);
    else
      (void)remove_pending_download(app.stores, game_id);
    co_return std::move(*late_refusal);
  }

  DownloadProgress scanning;
  scanning.game_id = game_id;
  scanning.state = DownloadState::Scanning;
  scanning.completed_bytes = previous_bytes;
  scanning.total_bytes = total_bytes;
  (void)emit_progress(app, std::move(scanning));

  app.runtime.spawn(
      run_install_task(orchestrator, std::move(run), game_id, std::move(request.install_path),
                       std::move(request.manifest), std::move(request.base_urls), request.url_order,
                       std::move(request.prepared), previous.has_value()),
      "install run task");
  co_return EngineResult<void>();
}

namespace {

Task<void> run_install_task(std::shared_ptr<Orchestrator> orchestrator,
                            std::shared_ptr<DownloadRun> run, std::uint32_t game_id,
                            std::string install_path, Manifest manifest_in,
                            std::vector<std::string> base_urls, UrlOrder url_order,
                            std::shared_ptr<StartPreparation> prepared, bool keep_row_on_failure) {
  // One copy of the manifest for the whole start: the pre-scan job shares it, as after a time-out
  // it may outlive this task.
  const auto shared_manifest = std::make_shared<Manifest>(std::move(manifest_in));
  const Manifest& manifest = *shared_manifest;
  App& app = orchestrator->app;
  ActiveDownloads& table = *orchestrator->active_downloads;
  const Aria2Client& client = *orchestrator->rpc;

  const std::uint64_t total_bytes = manifest_total_bytes(manifest);
  const std::uint32_t total_files = clamp_u32(manifest.size());
  std::vector<std::string> zip_files = manifest_zip_paths(manifest);
  const std::size_t zip_count = zip_files.size();

  const std::filesystem::path folder = install_path;
  const auto disk_job = prepared ? prepared->disk : start_disk_kind(app.runtime, folder);
  auto detected = co_await disk_job->wait_within(kDiskKindLimit);
  const DiskKind disk = detected && detected->ok() ? detected->value() : DiskKind::Unknown;

  ConcurrencyTuner tuner = initial_tuner(disk);
  log::info(kTarget, "tuner: initialized",
            {log::field("game_id", game_id), log::field("disk", disk_kind_name(disk)),
             log::field("split", tuner.split), log::field("max_conn", tuner.max_conn),
             log::field("initial_concurrent", tuner.concurrent)});
  {
    Json options = Json::object();
    options["max-concurrent-downloads"] = std::to_string(tuner.concurrent);
    auto applied = co_await aria2_change_global_option(client, std::move(options));
    if (!applied) {
      log::warn(
          kTarget,
          fmt::format("tuner: initial changeGlobalOption(max-concurrent-downloads) failed: {}",
                      display_text(applied.error())),
          {log::field("game_id", game_id)});
    }
  }

  const auto folder_job =
      prepared ? prepared->folder : start_folder_scan(app.runtime, folder, shared_manifest);
  auto scanned = co_await folder_job->wait_within(kPreScanLimit);
  PreScan scan;
  std::optional<std::optional<std::filesystem::path>> link;
  bool scanned_all = false;
  if (!scanned) {
    log::warn(kTarget, "pre-scan timed out (>60s) — falling back to verify_target=0",
              {log::field("game_id", game_id)});
  } else if (!scanned->ok()) {
    log::warn(kTarget, fmt::format("pre-scan join error: {}", scanned->error()),
              {log::field("game_id", game_id)});
  } else {
    scan = std::move(scanned->value().scan);
    link = std::move(scanned->value().link);
    scanned_all = true;
  }
  const std::uint32_t verify_target = scan.on_disk;
  log::info(kTarget, "pre-scan: counted existing manifest entries on disk",
            {log::field("game_id", game_id), log::field("verify_target", verify_target),
             log::field("total_files", total_files)});
  {
    auto downloads = co_await table.write();
    auto* entry = downloads.find(game_id);
    if (is_own_entry(entry, run)) {
      entry->verify_target = verify_target;
      // A figure held from the row cannot pass what is on disk now.
      if (scanned_all)
        entry->completed_bytes = std::min(entry->completed_bytes, bytes_present(manifest, scan));
    }
  }

  std::vector<std::string> ordered = base_urls;
  if (url_order.proxy_first()) {
    log::info(kTarget, "geolocation: routing through proxy first",
              {log::field("game_id", game_id), log::field("geo_says_ru", url_order.geo_says_ru),
               log::field("user_forces_proxy", url_order.user_forces_proxy)});
    std::reverse(ordered.begin(), ordered.end());
  }

  // The agent follows links: none inside the folder may lead its writes elsewhere. The scan's
  // job looked for them; without its answer they are looked for here.
  if (!link) {
    link = co_await app.runtime.run_blocking(
        [&folder, &manifest] { return link_on_the_way(folder, manifest); });
  }
  EngineResult<void> guarded = refuse_link(folder, *link);
  EngineResult<std::vector<std::string>> handed = std::vector<std::string>{};
  if (!guarded) {
    handed = std::move(guarded).error();
  } else {
    handed = co_await hand_over_manifest(
        app.runtime, client, manifest, scan.file_names, ordered,
        transfer_options(install_path, app.config.agent_max_tries, &tuner));
  }

  if (!handed) {
    const EngineError& error = handed.error();
    log::error(kTarget, fmt::format("install task failed: {}", display_text(error)),
               {log::field("game_id", game_id)});
    bool own = false;
    {
      auto downloads = co_await table.write();
      own = is_own_entry(downloads.find(game_id), run);
      if (own) downloads->erase(game_id);
    }
    // A cancel or a newer start has taken over the game: its events and its row are not ours.
    if (!own) co_return;
    emit_failed(app, game_id, failure_event_text(error));
    if (!keep_row_on_failure) (void)remove_pending_download(app.stores, game_id);
    co_return;
  }

  std::vector<std::string> gids = std::move(*handed);
  if (gids.size() != manifest.size()) {
    log::warn(kTarget, "aria2 GID count != manifest length — scanned/total counts may drift",
              {log::field("game_id", game_id),
               log::field("gids", static_cast<std::uint64_t>(gids.size())),
               log::field("manifest", static_cast<std::uint64_t>(manifest.size()))});
  }
  const std::size_t gid_count = gids.size();
  std::optional<std::uint64_t> completed;
  {
    auto downloads = co_await table.write();
    auto* entry = downloads.find(game_id);
    if (is_own_entry(entry, run)) {
      // The entries move into the table unless a late pre-scan job still reads them.
      const bool sole_owner = shared_manifest.use_count() == 1;
      entry->gid_files.clear();
      for (std::size_t i = 0; i < std::min(gids.size(), manifest.size()); ++i) {
        if (sole_owner)
          entry->gid_files.emplace(gids[i], std::move((*shared_manifest)[i]));
        else
          entry->gid_files.emplace(gids[i], manifest[i]);
      }
      // The files already on disk may be hash-checked before they transfer; without a pre-scan
      // any of them may be.
      for (std::size_t i = 0; i < gids.size(); ++i) {
        if (i >= scan.present.size() || scan.present[i]) entry->speed.unchecked.insert(gids[i]);
      }
      entry->gids = std::move(gids);
      entry->zip_files = std::move(zip_files);
      entry->tuner = tuner;
      entry->base_urls = ordered;
      completed = entry->completed_bytes;
    }
  }
  if (!completed) {
    co_await drop_unrecorded_transfers(*orchestrator, run, game_id, std::move(gids));
    co_return;
  }

  DownloadProgress scanning;
  scanning.game_id = game_id;
  scanning.state = DownloadState::Scanning;
  scanning.completed_bytes = *completed;
  scanning.total_bytes = total_bytes;
  scanning.total_files = verify_target != 0 ? verify_target : total_files;
  (void)emit_progress(app, std::move(scanning));

  log::info(kTarget, "download started (aria2 will verify existing files)",
            {log::field("game_id", game_id),
             log::field("files", static_cast<std::uint64_t>(manifest.size())),
             log::field("gids", static_cast<std::uint64_t>(gid_count)),
             log::field("zip_files", static_cast<std::uint64_t>(zip_count))});
}

}  // namespace

}  // namespace velkarune::download
