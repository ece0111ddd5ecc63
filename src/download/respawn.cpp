/*
 * Sorts the downloads handed in into those that can go back into the active table as they are and
 * those that must start again. A live agent is asked about the GIDs of each download; a dead one
 * is revived first, and then all of them start again. The restarts run one after another through
 * the service's resume hook, and failures go out as progress events.
 */
#include "download/respawn.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/state_registry.h"
#include "download/agent_downloads.h"
#include "download/download_error.h"
#include "download/engine_state.h"
#include "download/progress_events.h"
#include "download/service.h"

namespace velkarune::download {

namespace {

constexpr std::string_view kServiceTarget = "velkarune_launcher_lib::download::service";
constexpr std::string_view kOrchestratorTarget = "velkarune_launcher_lib::download::orchestrator";

void report_failed(App& app, const std::vector<std::uint32_t>& game_ids,
                   const DownloadError& error) {
  for (std::uint32_t game_id : game_ids) emit_failed(app, game_id, error);
}

}  // namespace

// The list is taken by value so that the records live across the co_awaits; app is only referred
// to and must outlive the task.
Task<void> respawn_aria2c(App& app, std::vector<ActiveDownload> downloads) {
  // The ids are copied up front because the records may be moved back into the table below.
  std::vector<std::uint32_t> game_ids;
  game_ids.reserve(downloads.size());
  for (const auto& download : downloads) game_ids.push_back(download.game_id);
  auto handle = app.state.get<DownloadServiceHandle>();
  auto service = handle ? handle->cell.get() : nullptr;
  if (!service) {
    report_failed(
        app, game_ids,
        DownloadError::with_raw(DownloadErrorCode::Aria2Unrecoverable, "service handle missing"));
    co_return;
  }

  std::vector<std::uint32_t> restart;
  if (service->agent_alive->load()) {
    // The agent only answered late: its transfers go on. A download whose GIDs it still knows (or
    // that was still in its scan phase) gets its entry back; adding it again would fetch it twice.
    for (auto& download : downloads) {
      bool known = download.gids.empty();
      if (!known) known = co_await agent_knows_all(*service->rpc, download.gids);
      bool restored = false;
      if (known) {
        auto table = co_await service->orchestrator->active_downloads->write();
        // The look and the insert share one write lock, so no other start can come between them,
        // and an entry already there is not replaced.
        if (!table->contains(download.game_id)) {
          table->emplace(download.game_id, std::move(download));
          restored = true;
        }
      } else {
        (void)co_await remove_agent_downloads(*service->rpc, download.gids);
      }
      if (!restored) restart.push_back(download.game_id);
    }
    // With three downloads handed in and one in restart, kept is 3 - 1 = 2.
    log::info(kServiceTarget, "aria2c still alive — downloads kept without adding them again",
              {log::field("kept", static_cast<std::uint64_t>(game_ids.size() - restart.size()))});
  } else {
    auto revived = co_await revive_agent(app, *service);
    if (!revived) {
      const std::string display = display_text(revived.error());
      log::error(
          kOrchestratorTarget,
          fmt::format("aria2 respawn failed: {} — marking active downloads as Failed", display));
      report_failed(app, game_ids,
                    DownloadError::with_raw(DownloadErrorCode::Aria2Unrecoverable, display));
      co_return;
    }
    // A restarted agent gets no old entry back, so every game goes through the resume hook.
    restart = std::move(game_ids);
  }

  for (std::uint32_t game_id : restart) {
    // Starting from an error lets an unset hook take the same path as a failed resume; one failure
    // does not stop the games after it.
    EngineResult<void> resumed = EngineError::internal("download restart unavailable");
    if (handle->hooks.resume_download)
      resumed = co_await handle->hooks.resume_download(service, game_id);
    if (!resumed) {
      const std::string display = display_text(resumed.error());
      log::error(kOrchestratorTarget,
                 fmt::format("auto-resume after aria2 respawn failed: {}", display),
                 {log::field("game_id", game_id)});
      emit_failed(app, game_id,
                  DownloadError::with_raw(DownloadErrorCode::AutoResumeFailed, display));
    }
  }
}

}  // namespace velkarune::download
