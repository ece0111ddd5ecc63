/*
 * Turns progress records into the JSON the pages receive and delivers it through the shell. Both
 * emit_failed overloads end in emit_progress, which builds the payload on the calling thread, then
 * emits or queues it.
 */
#include "download/progress_events.h"
#include "download/progress_events_internal.h"

#include "core/event_table.h"
#include "core/runtime.h"
#include "download/error_keys.h"
#include "shell/shell.h"

namespace velkarune::download {

std::string_view to_text(DownloadState state) {
  // Failed is the last of seven states, so the table must hold 6 + 1 names. Only the count is
  // checked here: a state added or moved must change place in both lists.
  static_assert(events::kDownloadStates.size() ==
                static_cast<std::size_t>(DownloadState::Failed) + 1);
  return events::kDownloadStates[static_cast<std::size_t>(state)];
}

OrderedJson progress_to_json(const DownloadProgress& progress) {
  OrderedJson record = OrderedJson::object();
  record["gameId"] = progress.game_id;
  record["state"] = std::string(to_text(progress.state));
  record["completedBytes"] = progress.completed_bytes;
  record["totalBytes"] = progress.total_bytes;
  record["downloadSpeed"] = progress.download_speed;
  record["activeChunks"] = progress.active_chunks;
  record["scannedFiles"] = progress.scanned_files;
  record["totalFiles"] = progress.total_files;
  record["error"] = progress.error ? OrderedJson(*progress.error) : OrderedJson(nullptr);
  return record;
}

Result<void, std::string> emit_progress(App& app, DownloadProgress progress) {
  OrderedJson payload = progress_to_json(progress);
  if (app.runtime.on_main_thread()) return app.shell.emit(events::kDownloadProgress, payload);
  // The queued closure owns the payload but only refers to the shell, which must outlive it.
  shell::Shell& shell = app.shell;
  app.runtime.post_main([&shell, payload = std::move(payload)] {
    (void)shell.emit(events::kDownloadProgress, payload);
  });
  return {};
}

void emit_failed(App& app, std::uint32_t game_id, std::string error) {
  DownloadProgress progress;
  progress.game_id = game_id;
  progress.state = DownloadState::Failed;
  progress.error = std::move(error);
  (void)emit_progress(app, std::move(progress));
}

void emit_failed(App& app, std::uint32_t game_id, const DownloadError& error) {
  emit_failed(app, game_id, error.key());
}

std::string failure_event_text(const EngineError& error) {
  std::string text = error.text();
  // The bare text is tested first, since a prefix added by display_text would keep it from parsing
  // as a key.
  if (error_key_code(text)) return text;
  return display_text(error);
}

}  // namespace velkarune::download
