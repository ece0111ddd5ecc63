#pragma once
// The download engine as set-up registers it: the empty service handle with the monitor and the
// restart of a download wired into the hooks the service calls, so that the service itself knows
// neither, and with the stored speed limit handed in (later ones come from the settings command).

#include <cstdint>
#include <memory>

#include "download/engine_state.h"

namespace velkarune::download {

std::shared_ptr<DownloadServiceHandle> make_download_service_handle(std::uint32_t speed_limit_mbps);

}  // namespace velkarune::download
