#pragma once
// The command scan_install_path: how many bytes of a manifest an install folder already holds
// (sum_present_bytes of install_scan.h), for the install page. It needs no download service and
// starts no agent. The dispatcher has read "installPath" and "manifest" before the body runs.

#include <filesystem>

#include "core/result.h"
#include "core/runtime.h"
#include "download/engine_error.h"
#include "download/manifest.h"

namespace velkarune {
class Runtime;
}
namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::download {

// Runs the scan as one job on the blocking pool; a job that ends without a result fails with
// Internal "scan task failed: {}".
Task<EngineResult<std::uint64_t>> scan_install_path(Runtime& runtime,
                                                    std::filesystem::path install_path,
                                                    Manifest manifest);

void register_scan_command(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::download
