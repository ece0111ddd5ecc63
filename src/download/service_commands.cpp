/*
 * Answers two commands that treat the agent in opposite ways: the version query brings it up when
 * needed, while the shutdown stops it without ever creating a service. Both meet in the service's
 * agent_alive flag, which decides whether the next command starts the agent again.
 */
#include "download/service_commands.h"

#include "download/service.h"
#include "ipc/dispatcher.h"

namespace velkarune::download {

namespace {

Task<ipc::CommandResult> aria2_version(App& app, DownloadServiceHandle& handle) {
  auto service = co_await ensure_download_service(app, handle);
  if (!service) co_return to_app_error(service.error());
  auto version = co_await aria2_get_version(*(*service)->rpc);
  if (!version) co_return to_app_error(version.error());
  co_return OrderedJson(std::move(*version));
}

Task<ipc::CommandResult> shutdown_download_service(App& app) {
  // The default purpose, Start, leaves exit_begun unset, so later commands may start an agent. The
  // call can block for the whole stop grace, hence the pool.
  co_await app.runtime.run_blocking([] { kill_orphan_agents(); });
  // The agent's end reaches agent_alive through its capture task; wait for it (bounded) so that a
  // command right after this one sees the agent gone and starts it again.
  auto handle = app.state.get<DownloadServiceHandle>();
  // get() only looks into the cell; without a service there is no flag to wait for.
  auto service = handle ? handle->cell.get() : nullptr;
  if (service) {
    const auto end = std::chrono::steady_clock::now() + kShutdownWait;
    // Polls every 10 ms, so at most about 300 times in the 3000 ms of kShutdownWait; running out
    // of time still answers null.
    while (service->agent_alive->load() && std::chrono::steady_clock::now() < end) {
      co_await Runtime::sleep(std::chrono::milliseconds(10));
    }
  }
  co_return OrderedJson(nullptr);
}

}  // namespace

void register_service_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_task_body("aria2_version",
                           [](ipc::CommandContext ctx) -> Task<ipc::CommandResult> {
                             auto handle = ctx.state<DownloadServiceHandle>();
                             co_return co_await aria2_version(*ctx.app, *handle);
                           });
  dispatcher.set_task_body("shutdown_download_service",
                           [](ipc::CommandContext ctx) -> Task<ipc::CommandResult> {
                             co_return co_await shutdown_download_service(*ctx.app);
                           });
}

}  // namespace velkarune::download
