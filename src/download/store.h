#pragma once
// The pending downloads: "downloads.json", one row per game whose download was started and has not
// been finished or cancelled, keyed by the decimal game id. A row holds everything the start was
// given plus the bytes known to be complete, so a download survives a crash of the agent or a
// restart of the launcher: the pages list the rows as paused downloads and a resume restarts from
// one. Each operation opens the store anew and is one read-modify-write under the store file's
// lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/store.h"
#include "download/engine_error.h"
#include "download/manifest.h"
#include "game/variant.h"

namespace velkarune::download {

inline constexpr const char* kPendingStoreFile = "downloads.json";

struct PendingDownload {
  std::uint32_t game_id = 0;
  std::string install_path;
  std::string language;
  std::string executable;
  std::vector<std::string> base_urls;  // in the page's order, not the proxy-first order
  Manifest manifest;
  std::uint64_t last_completed_bytes = 0;
  game::GameVariant variant = game::GameVariant::Live;
  std::optional<std::string> ptr_subfolder;
  std::optional<std::string> ptr_version;

  bool operator==(const PendingDownload&) const = default;
};

// Every readable row, in the store's order; a malformed row is skipped with a WARN.
// Storage "open pending-downloads: {}" when the store cannot be opened.
EngineResult<std::vector<PendingDownload>> load_pending_downloads(StoreRegistry& stores);

// The first row of that game, or none; the other rows are dropped.
std::optional<PendingDownload> take_pending_for_game(std::vector<PendingDownload> rows,
                                                     std::uint32_t game_id);

// Inserts or replaces the game's row and saves.
EngineResult<void> put_pending_download(StoreRegistry& stores, const PendingDownload& row);

// Deletes the game's row, if any, and saves.
EngineResult<void> remove_pending_download(StoreRegistry& stores, std::uint32_t game_id);

// Writes a new last_completed_bytes into an existing row. Without a row nothing is written (a row
// removed meanwhile is never recreated); a malformed row is left alone with a WARN.
EngineResult<void> update_completed(StoreRegistry& stores, std::uint32_t game_id,
                                    std::uint64_t completed_bytes);

// update_completed for a download that leaves the active table with its row kept (it failed, or
// the agent is restarted): its resume starts from the bytes shown last, not from the periodic
// write up to 5 s older. A failure is logged.
void keep_completed_for_resume(StoreRegistry& stores, std::uint32_t game_id,
                               std::uint64_t completed_bytes);

}  // namespace velkarune::download
