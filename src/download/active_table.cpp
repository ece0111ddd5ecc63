/*
 * Builds the entry for a newly registered download and gives access to the table's map through
 * views that carry the lock guard with them.
 */
#include "download/active_table.h"

#include <algorithm>
#include <limits>

namespace velkarune::download {

ActiveDownload registered_download(ActiveRegistration registration, const Manifest& manifest,
                                   std::chrono::steady_clock::time_point now) {
  ActiveDownload entry;
  entry.install_path = std::move(registration.install_path);
  entry.language = std::move(registration.language);
  entry.executable = std::move(registration.executable);
  entry.ptr_subfolder = std::move(registration.ptr_subfolder);
  entry.ptr_version = std::move(registration.ptr_version);
  entry.started_at = now;
  entry.total_bytes = manifest_total_bytes(manifest);
  entry.completed_bytes = registration.previous_completed_bytes;
  entry.game_id = registration.game_id;
  // Caps the count at the largest 32-bit value, because a plain cast would wrap and turn
  // 4294967297 files into 1.
  entry.total_files = static_cast<std::uint32_t>(
      std::min<std::size_t>(manifest.size(), std::numeric_limits<std::uint32_t>::max()));
  entry.verifying = true;
  entry.variant = registration.variant;
  entry.run = std::make_shared<DownloadRun>();
  return entry;
}

Task<ActiveDownloads::ReadView> ActiveDownloads::read() {
  // Waiting for the lock suspends the coroutine; the guard then moves into the view, so the lock
  // stays held after this coroutine has ended.
  auto guard = co_await lock_.read();
  co_return ReadView(std::move(guard), &map_);
}

Task<ActiveDownloads::WriteView> ActiveDownloads::write() {
  auto guard = co_await lock_.write();
  co_return WriteView(std::move(guard), &map_);
}

}  // namespace velkarune::download
