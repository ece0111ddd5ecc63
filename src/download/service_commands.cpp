#include "download/service_commands.h"

#include "download/service.h"
#include "ipc/dispatcher.h"

namespace velkarune::download {

Task<ipc::CommandResult> aria2_version(App& app, DownloadServiceHandle& handle) {
  auto service = co_await ensure_download_service(app, handle);
  if (!service) co_return std::move(service).error();
  auto version = co_await aria2_get_version(*(*service)->rpc);
  if (!version) co_return std::move(version).error();
  co_return OrderedJson(std::move(*version));
}

Task<ipc::CommandResult> shutdown_download_service() {
  kill_orphan_agents();
  co_return OrderedJson(nullptr);
}

void register_service_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_task_body("aria2_version", [](ipc::CommandContext ctx, ipc::Args) -> Task<ipc::CommandResult> {
    auto handle = ctx.state<DownloadServiceHandle>();
    co_return co_await aria2_version(*ctx.app, *handle);
  });
  dispatcher.set_task_body("shutdown_download_service", [](ipc::CommandContext ctx, ipc::Args) -> Task<ipc::CommandResult> {
    (void)ctx;
    co_return co_await shutdown_download_service();
  });
}

}  // namespace velkarune::download
