#include "download/engine_setup.h"

#include "download/controls.h"
#include "download/monitor.h"
#include "download/url_order.h"

namespace velkarune::download {

std::shared_ptr<DownloadServiceHandle> make_download_service_handle() {
  auto handle = std::make_shared<DownloadServiceHandle>();
  handle->hooks.start_monitor = start_monitor;
  // A download the respawn restarts orders its servers as a resume command would now.
  handle->hooks.resume_download = [](std::shared_ptr<DownloadService> service,
                                     std::uint32_t game_id) {
    return resume_download(service->orchestrator, game_id,
                           current_url_order(service->orchestrator->app));
  };
  return handle;
}

}  // namespace velkarune::download
