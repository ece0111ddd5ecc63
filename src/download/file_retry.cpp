/*
 * Re-issues one failed file. The agent is told to drop the old transfer before the blocking pool
 * touches the file, then gets a one-file Metalink, and the GID it returns takes the old one's
 * place in the active table. The table is locked only for that swap, so the game may have left it,
 * or dropped the old GID, while the earlier steps ran; the new download is then removed again. A
 * document that cannot be built or added ends in fail_retry, and the table stays as it was.
 */
#include "download/file_retry.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "config.h"
#include "core/logging.h"
#include "core/os_error.h"
#include "download/agent_downloads.h"
#include "download/download_error.h"
#include "download/install_scan.h"
#include "download/metalink.h"
#include "download/orchestrator.h"

namespace velkarune::download {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";

// Carries the outcome of the blocking step back to the coroutine, which does the logging. removed
// is false both when nothing was there and when the deletion failed; removal_error tells the two
// apart.
struct RetryFiles {
  std::string removal_error;  // empty: removed, or nothing to remove
  bool removed = false;
  std::string agent_name;
};

// Blocking: the wipe of a corrupted file (and its control file) and the name to hand over.
RetryFiles prepare_retry_files(const QueuedRetry& retry) {
  RetryFiles out;
  const fs::path folder = retry.file.install_path;
  // Needed by every retry, so it is settled before the early returns below.
  out.agent_name = agent_file_name(folder, retry.file.entry);
  // Without a checksum failure the bytes on disk are kept, so the agent can go on from what the
  // failed try left.
  if (!retry.checksum) return out;
  auto location = manifest_entry_location(folder, retry.file.entry);
  if (!location) return out;
  std::error_code ec;
  out.removed = fs::remove(*location, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) out.removal_error = os_error_text(ec);
  std::error_code ignored;
  // The control file records which pieces are done. Left beside a deleted "a.bin", "a.bin.aria2"
  // would describe data that is gone.
  fs::remove(fs::path(location->string() + ".aria2"), ignored);
  return out;
}

// Appends the id without looking for an earlier one, so a game with two failed re-issues can be
// listed twice.
Task<void> fail_retry(App& app, std::vector<std::uint32_t>& failed_games, std::uint32_t game_id,
                      std::string raw) {
  emit_failed(app, game_id, DownloadError::with_raw(DownloadErrorCode::RetryFailed, raw));
  failed_games.push_back(game_id);
  co_return;
}

}  // namespace

Task<void> run_retry(Orchestrator& orchestrator, QueuedRetry retry,
                     std::vector<std::uint32_t>& failed_games) {
  App& app = orchestrator.app;
  const Aria2Client& client = *orchestrator.rpc;
  const std::uint32_t game_id = retry.game_id;
  // Refers into retry, which the coroutine holds by value, so it stays valid across each co_await.
  const std::string& path = retry.file.entry.path;
  {
    // Both answers are discarded: a GID the agent has already ended or forgotten must not stop the
    // retry. forceRemove ends the transfer, removeDownloadResult then drops the record of it.
    Json params = Json::array({retry.gid});
    (void)co_await aria2_rpc_call_with_token<Json>(client, "aria2.forceRemove", std::move(params));
  }
  {
    Json params = Json::array({retry.gid});
    (void)co_await aria2_rpc_call_with_token<Json>(client, "aria2.removeDownloadResult",
                                                   std::move(params));
  }
  auto prepare = [&retry] { return prepare_retry_files(retry); };
  RetryFiles files = co_await app.runtime.run_blocking(prepare);
  if (retry.checksum) {
    // A failed wipe is only logged; the re-issue goes ahead with the file still in place.
    if (!files.removal_error.empty()) {
      log::warn(kTarget,
                fmt::format("retry: could not wipe corrupted file: {}", files.removal_error),
                {log::field("game_id", game_id), log::field("path", path)});
    } else if (files.removed) {
      log::info(kTarget, "retry: wiped corrupted file before redownload",
                {log::field("game_id", game_id), log::field("path", path)});
    }
  }

  // The manifest and the name list run in parallel, one name for one file.
  Manifest one{retry.file.entry};
  std::vector<std::string> names{files.agent_name};
  auto document = MetalinkDocument::prepare(one, names, retry.file.base_urls, kChunkSizeBytes);
  if (!document) {
    const std::string display = display_text(document.error());
    log::error(kTarget, fmt::format("retry: build_metalink failed: {}", display),
               {log::field("game_id", game_id), log::field("path", path)});
    co_await fail_retry(app, failed_games, game_id, display);
    co_return;
  }
  auto added = co_await aria2_add_metalink(
      client, *document,
      transfer_options(retry.file.install_path, app.config.agent_max_tries, nullptr));
  if (!added) {
    const std::string display = display_text(added.error());
    log::error(kTarget, fmt::format("retry: addMetalink failed: {}", display),
               {log::field("game_id", game_id), log::field("path", path)});
    co_await fail_retry(app, failed_games, game_id, display);
    co_return;
  }
  // front() below needs at least one GID, so an empty success is treated as a failure.
  if (added->empty()) {
    log::error(kTarget, "retry: addMetalink returned empty GID list",
               {log::field("game_id", game_id), log::field("path", path)});
    co_await fail_retry(app, failed_games, game_id, "addMetalink returned no gids");
    co_return;
  }
  const std::string new_gid = added->front();
  bool placed = false;
  {
    auto downloads = co_await orchestrator.active_downloads->write();
    if (auto* entry = downloads.find(game_id)) {
      auto at = std::find(entry->gids.begin(), entry->gids.end(), retry.gid);
      // The GID is replaced in its own slot, so the list keeps its length and order, and what was
      // filed under the old GID is dropped with it.
      if (at != entry->gids.end()) {
        *at = new_gid;
        entry->gid_files.erase(retry.gid);
        entry->reissue_due.erase(retry.gid);
        entry->gid_files.insert_or_assign(new_gid, retry.file.entry);
        // The agent checks what the failed try left before it fetches the rest.
        entry->speed.unchecked.insert(new_gid);
        // Counted by path, not by GID, because the GID changes with each re-issue. The count stops
        // at 255; one more step would wrap to 0 and make the file look never retried.
        auto& count = entry->retry_counts[path];
        if (count < std::numeric_limits<std::uint8_t>::max()) ++count;
        placed = true;
      }
    }
  }
  if (placed) {
    log::info(
        kTarget, "retry: re-issued single-file download",
        {log::field("game_id", game_id), log::field("path", path), log::field("new_gid", new_gid)});
  } else {
    // No table entry refers to the new GID, so nothing would follow this download if it were left
    // running.
    Json remove = Json::array({new_gid});
    (void)co_await aria2_rpc_call_with_token<Json>(client, "aria2.forceRemove", std::move(remove));
  }
}

}  // namespace velkarune::download
