#include "download/engine_setup.h"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "core/logging.h"
#include "download/controls.h"
#include "download/monitor.h"
#include "download/store.h"
#include "download/url_order.h"

namespace velkarune::download {
namespace {

constexpr std::string_view kOrchestratorTarget = "velkarune_launcher_lib::download::orchestrator";

// The rows an earlier run left are only counted: the pages ask for them and show them paused.
void count_pending_downloads(App& app) {
  if (auto pending = load_pending_downloads(app.stores); !pending) {
    log::warn(kOrchestratorTarget, fmt::format("could not read pending downloads at boot: {}",
                                               display_text(pending.error())));
  } else if (!pending->empty()) {
    log::info(
        kOrchestratorTarget,
        "found pending downloads — front-end will pull via list_pending and render Paused cards",
        {log::field("count", static_cast<std::uint64_t>(pending->size()))});
  }
}

}  // namespace

std::shared_ptr<DownloadServiceHandle> make_download_service_handle(
    std::uint32_t speed_limit_mbps) {
  auto handle = std::make_shared<DownloadServiceHandle>();
  handle->speed_limit->mbps.store(speed_limit_mbps);
  handle->hooks.start_monitor = start_monitor;
  handle->hooks.count_pending = count_pending_downloads;
  // A download the respawn restarts orders its servers as a resume command would now.
  handle->hooks.resume_download = [](std::shared_ptr<DownloadService> service,
                                     std::uint32_t game_id) {
    return resume_download(service->orchestrator, game_id,
                           current_url_order(service->orchestrator->app));
  };
  return handle;
}

}  // namespace velkarune::download
