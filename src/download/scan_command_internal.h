#pragma once
// The steps behind download/scan_command.h, for download/scan_command.cpp and its tests only;
// other modules use download/scan_command.h.

#include <cstdint>
#include <filesystem>

#include "core/runtime.h"
#include "download/engine_error.h"
#include "download/manifest.h"
#include "download/scan_command.h"

namespace velkarune::download {

// Runs the scan as one job on the blocking pool; a job that ends without a result fails with
// Internal "scan task failed: {}".
Task<EngineResult<std::uint64_t>> scan_install_path(Runtime& runtime,
                                                    std::filesystem::path install_path,
                                                    Manifest manifest);

}  // namespace velkarune::download
