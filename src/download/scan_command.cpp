/*
 * Connects the dispatcher to the scan of an install folder. The command body turns its JSON
 * argument into a Manifest, then awaits a job on the blocking pool, so the coroutine is suspended
 * while the disk is read. A failure at either step is answered as an app error.
 */
#include "download/scan_command.h"
#include "download/scan_command_internal.h"

#include <fmt/format.h>

#include "download/install_scan.h"
#include "download/manifest_argument.h"
#include "ipc/dispatcher.h"

namespace velkarune::download {

// Path and manifest are taken by value: the coroutine frame then owns them across the suspension,
// which the job needs because it captures both by reference.
Task<EngineResult<std::uint64_t>> scan_install_path(Runtime& runtime,
                                                    std::filesystem::path install_path,
                                                    Manifest manifest) {
  // The job's own failure (an exception out of the file system layer) comes back as its text.
  auto scanned = co_await runtime.run_blocking([&install_path, &manifest] {
    return result_or_exception_text([&] { return sum_present_bytes(install_path, manifest); });
  });
  // Tests for failure, not for the number: a total of 0 bytes passes and is returned as a success.
  if (!scanned)
    co_return EngineError::internal(fmt::format("scan task failed: {}", scanned.error()));
  co_return *scanned;
}

void register_scan_command(ipc::Dispatcher& dispatcher) {
  register_manifest_format(dispatcher);
  dispatcher.set_task_body("scan_install_path",
                           [](ipc::CommandContext ctx, std::string install_path_argument,
                              Json manifest_json) -> Task<ipc::CommandResult> {
                             auto manifest = manifest_argument(std::move(manifest_json));
                             // An unusable manifest ends the command here, before any job is
                             // queued.
                             if (!manifest) co_return to_app_error(manifest.error());
                             std::filesystem::path install_path = install_path_argument;
                             auto total = co_await scan_install_path(
                                 ctx.app->runtime, std::move(install_path), std::move(*manifest));
                             if (!total) co_return to_app_error(total.error());
                             co_return OrderedJson(*total);
                           });
}

}  // namespace velkarune::download
