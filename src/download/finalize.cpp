/*
 * Carries a finished download through extraction, sweep and record, each a blocking step that
 * starts after the one before has returned. finalize_install owns the copy of the download that
 * these steps borrow, turns their single result into events, and clears the pending row only on
 * success. The record is written last, so a failed extraction never registers a game. The
 * finalizing set is left after both outcomes, once the rest of the work is over.
 */
#include "download/finalize.h"

#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "core/event_table.h"
#include "core/logging.h"
#include "core/os_error.h"
#include "core/state_registry.h"
#include "download/engine_state.h"
#include "download/extract.h"
#include "download/progress_events.h"
#include "download/store.h"
#include "game/records.h"
#include "game/service.h"
#include "shell/shell.h"

namespace velkarune::download {

namespace fs = std::filesystem;

namespace {

// Deletes the install folder's own entries named by 40 hexadecimal digits and ".meta4" (Metalink
// files an older launcher left behind); subfolders are not looked at. Blocking; never fails.
void sweep_legacy_meta4(const std::filesystem::path& install_path, std::uint32_t game_id);

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";
// 40 digits and the 6 characters of ".meta4" make 46.
constexpr std::size_t kMeta4NameLength = 46;
constexpr std::size_t kMeta4HexDigits = 40;
constexpr std::string_view kMeta4Suffix = ".meta4";
constexpr const char* kDefaultPtrSubfolder = "_ptr_";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// With the length and suffix checked first, the first 40 characters are exactly what stands before
// the suffix: 39 or 41 digits already fail on length. Digits may be in either case, the suffix
// must be lower case.
bool is_legacy_meta4_name(std::string_view name) {
  if (name.size() != kMeta4NameLength || !name.ends_with(kMeta4Suffix)) return false;
  for (char c : name.substr(0, kMeta4HexDigits)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// Reports everything as done, since the transfer is over in both states it is used for: 3 files of
// 1000 bytes in total give 1000 of 1000 bytes and 3 of 3 files.
DownloadProgress settled_progress(const ActiveDownload& download, DownloadState state) {
  DownloadProgress progress;
  progress.game_id = download.game_id;
  progress.state = state;
  progress.completed_bytes = download.total_bytes;
  progress.total_bytes = download.total_bytes;
  progress.scanned_files = download.total_files;
  progress.total_files = download.total_files;
  return progress;
}

// Starts from the existing record, so fields not set here, the PTR sub-record among them, survive
// a new live download.
game::GameInstall live_record(const ActiveDownload& download,
                              const std::optional<game::GameInstall>& existing) {
  game::GameInstall record = existing.value_or(game::GameInstall{});
  record.install_path = download.install_path;
  record.executable = download.executable;
  record.language = download.language;
  return record;
}

// Starts from the existing sub-record too, but a missing subfolder becomes "_ptr_" and a missing
// version becomes empty, replacing what was stored.
game::GamePtrInstall ptr_record(const ActiveDownload& download,
                                const std::optional<game::GamePtrInstall>& existing) {
  game::GamePtrInstall record = existing.value_or(game::GamePtrInstall{});
  record.executable = download.executable;
  record.subfolder = download.ptr_subfolder.value_or(kDefaultPtrSubfolder);
  record.version = download.ptr_version.value_or("");
  // A language already stored is kept; the download's own fills only an empty one.
  if (record.language.empty()) record.language = download.language;
  return record;
}

// The record change is one read-modify-write under the store's lock, so a record command that
// writes the same game meanwhile is not lost (only the download's own fields are replaced).
EngineResult<void> write_record(App& app, const ActiveDownload& download) {
  if (download.variant == game::GameVariant::Live) {
    // The callback always returns a record, so a first install creates one and a later one updates
    // it.
    auto written = game::change_install_record(
        app.stores, download.game_id, [&](std::optional<game::GameInstall> current) {
          return std::optional(live_record(download, current));
        });
    if (!written) return EngineError::handed(std::move(written).error());
    return {};
  }
  // Set inside the callback and read after the call, so the check for a live install sees the same
  // record that the change was applied to.
  bool has_live = false;
  auto written = game::change_install_record(app.stores, download.game_id,
                                             [&](std::optional<game::GameInstall> current) {
                                               has_live = current.has_value();
                                               // A PTR record lives inside the live one. With no
                                               // live record there is nothing to attach it to, and
                                               // the error follows below.
                                               if (!current)
                                                 return std::optional<game::GameInstall>();
                                               current->ptr = ptr_record(download, current->ptr);
                                               return current;
                                             });
  if (!written) return EngineError::handed(std::move(written).error());
  if (!has_live) {
    return EngineError::invalid_input(
        fmt::format("set_ptr: no live install for game {} \u2014 PTR cannot exist without a parent",
                    download.game_id));
  }
  // The record is already written at this point, so a failure here is logged and the install still
  // counts as done.
  if (auto wtf = game::write_language_to_wtf(download.install_path, download.language); !wtf) {
    log::warn(kTarget,
              fmt::format("ptr: write_language_to_wtf failed: {}", app_error_display(wtf.error())),
              {log::field("game_id", download.game_id)});
  }
  return {};
}

// Extraction, sweep and record; the first failure ends the run.
Task<EngineResult<void>> run_finalisation(App& app, const ActiveDownload& download) {
  if (!download.zip_files.empty()) {
    EngineResult<void> extracted =
        co_await app.runtime.run_blocking([&download]() -> EngineResult<void> {
          // Two layers of result: the outer one holds the text of an exception, the inner one
          // extract_zip's own error. An exception becomes an Internal error, while an ordinary
          // failure passes through unchanged.
          auto extraction = result_or_exception_text([&download] {
            return extract_zip(download.install_path, download.zip_files, download.game_id);
          });
          if (!extraction)
            return EngineError::internal(
                fmt::format("extract task panicked: {}", extraction.error()));
          return std::move(*extraction);
        });
    if (!extracted) co_return extracted;
  }
  // A failed sweep leaves only harmless files behind.
  co_await app.runtime.run_blocking([&download] {
    (void)result_or_exception_text(
        [&download] { sweep_legacy_meta4(download.install_path, download.game_id); });
  });
  co_return co_await app.runtime.run_blocking(
      [&app, &download] { return write_record(app, download); });
}

// The lambda is queued and may run after this function has returned, so it captures the shell
// itself and not a local.
void emit_installs_changed(App& app) {
  shell::Shell& shell = app.shell;
  app.runtime.post_main([&shell] { (void)shell.emit(events::kInstallsChanged, nullptr); });
}

// If the service, its orchestrator or the set is absent, there is nothing to leave and the task
// simply ends.
Task<void> leave_finalizing(App& app, std::uint32_t game_id) {
  auto handle = app.state.get<DownloadServiceHandle>();
  if (!handle) co_return;
  auto service = handle->cell.get();
  if (!service || !service->orchestrator || !service->orchestrator->finalizing_games) co_return;
  auto finalizing = service->orchestrator->finalizing_games;
  auto guard = co_await finalizing->lock.write();
  finalizing->games.erase(game_id);
}

// The matches are collected before the first deletion, so removing files does not disturb the
// listing. The variable removed holds the error: when it is set, the entry was not deleted. One
// failure does not stop the others.
void sweep_legacy_meta4(const fs::path& install_path, std::uint32_t game_id) {
  for (const auto& path : folder_entries_named(install_path, is_legacy_meta4_name)) {
    std::error_code removed;
    fs::remove(path, removed);
    if (removed) {
      log::warn(kTarget, fmt::format("could not sweep .meta4: {}", os_error_text(removed)),
                {log::field("game_id", game_id), log::field("path", path)});
    } else {
      log::info(kTarget, "swept legacy .meta4 leftover",
                {log::field("game_id", game_id), log::field("path", path)});
    }
  }
}

}  // namespace

// Takes the download by value: the blocking steps refer to it across several awaits, and the
// coroutine's own copy outlives them all.
Task<void> finalize_install(App& app, ActiveDownload download) {
  (void)emit_progress(app, settled_progress(download, DownloadState::Extracting));
  EngineResult<void> outcome = co_await run_finalisation(app, download);
  if (outcome) {
    // The row goes only after the record is written. A stop between the two leaves both on disk,
    // not neither. The result is ignored, so a row that could not be deleted does not turn the
    // install into a failure.
    co_await app.runtime.run_blocking(
        [&app, &download] { (void)remove_pending_download(app.stores, download.game_id); });
    emit_installs_changed(app);
    (void)emit_progress(app, settled_progress(download, DownloadState::Completed));
    log::info(kTarget, "install finalized", {log::field("game_id", download.game_id)});
  } else {
    std::string text = display_text(outcome.error());
    log::error(kTarget, fmt::format("finalize_install failed: {}", text),
               {log::field("game_id", download.game_id)});
    emit_failed(app, download.game_id, failure_event_text(outcome.error()));
  }
  // Last on purpose: until here the id marks the game as still being worked on.
  co_await leave_finalizing(app, download.game_id);
}

}  // namespace velkarune::download
