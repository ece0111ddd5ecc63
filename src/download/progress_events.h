#pragma once
// "download:progress" (events::kDownloadProgress): the one event through which the pages learn how
// each download stands. Every part of the engine that changes what the player sees sends one
// complete DownloadProgress; the pages keep the last record per game.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "download/download_error.h"
#include "download/engine_error.h"

namespace velkarune::download {

// In the order of events::kDownloadStates; "pending" is declared for the pages and never sent.
enum class DownloadState { Pending, Scanning, Downloading, Paused, Extracting, Completed, Failed };

struct DownloadProgress {
  std::uint32_t game_id = 0;
  DownloadState state = DownloadState::Scanning;
  std::uint64_t completed_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t download_speed = 0;  // bytes per second
  std::uint32_t active_chunks = 0;
  std::uint32_t scanned_files = 0;
  std::uint32_t total_files = 0;
  // An error key, the bare "cancelled", or an error's display text; null when none.
  std::optional<std::string> error;

  bool operator==(const DownloadProgress&) const = default;
};

// Sends the record to every page. Window work belongs to the main thread: called there, it emits at
// once and answers the shell's outcome; called from a task, it queues the emission on the main
// thread in call order and answers success. Callers ignore the outcome: the monitor's next tick
// sends a fresh record anyway.
Result<void, std::string> emit_progress(App& app, DownloadProgress progress);

// A "failed" record with every counter 0 and the given error text; the outcome is dropped.
void emit_failed(App& app, std::uint32_t game_id, std::string error);
// The same with the error's key.
void emit_failed(App& app, std::uint32_t game_id, const DownloadError& error);

// The error of a failed record for a failure: a download error code travels as its key, and so does
// a text that already is one ("download.error...."), since the pages parse keys; any other failure
// as its display text ("internal: ...").
std::string failure_event_text(const EngineError& error);

}  // namespace velkarune::download
