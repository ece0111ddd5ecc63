/*
 * Answers two separate questions for a page: which games are in the orchestrator's active table,
 * and what the stored pending rows amount to. The first waits for read access to the shared table
 * and copies the ids out; the second loads the rows and condenses each into a small JSON object.
 */
#include "download/listing.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/logging.h"

namespace velkarune::download {

Task<std::vector<std::uint32_t>> list_active_games(Orchestrator& orchestrator) {
  std::vector<std::uint32_t> ids;
  auto downloads = co_await orchestrator.active_downloads->read();
  ids.reserve(downloads->size());
  for (const auto& [game_id, entry] : downloads.map()) {
    (void)entry;
    ids.push_back(game_id);
  }
  co_return ids;
}

namespace {

// {"gameId", "totalBytes", "totalFiles", "lastCompletedBytes"} of one row.
OrderedJson pending_summary(const PendingDownload& row) {
  OrderedJson summary = OrderedJson::object();
  summary["gameId"] = row.game_id;
  summary["totalBytes"] = manifest_total_bytes(row.manifest);
  // The clamp comes before the cast: 4,294,967,296 entries would otherwise be reported as 0 files.
  summary["totalFiles"] = static_cast<std::uint32_t>(
      std::min<std::size_t>(row.manifest.size(), std::numeric_limits<std::uint32_t>::max()));
  summary["lastCompletedBytes"] = row.last_completed_bytes;
  return summary;
}

}  // namespace

OrderedJson list_pending_summaries(StoreRegistry& stores) {
  OrderedJson out = OrderedJson::array();
  auto rows = load_pending_downloads(stores);
  // A failed load ends here with the still empty array, so the caller gets the same JSON type as
  // on success.
  if (!rows) {
    log::warn("velkarune_launcher_lib::download::orchestrator",
              fmt::format("list_pending: {}", display_text(rows.error())));
    return out;
  }
  for (const auto& row : *rows) out.push_back(pending_summary(row));
  return out;
}

}  // namespace velkarune::download
