#include "download/engine_commands.h"

#include "download/controls.h"
#include "download/listing.h"
#include "download/manifest_argument.h"
#include "download/orchestrator.h"
#include "download/service.h"
#include "ipc/dispatcher.h"

namespace velkarune::download {
namespace {

using ipc::Args;
using ipc::CommandContext;
using ipc::CommandResult;

Task<EngineResult<std::shared_ptr<DownloadService>>> service_of(const CommandContext& ctx) {
  auto handle = ctx.state<DownloadServiceHandle>();
  co_return co_await ensure_download_service(*ctx.app, *handle);
}

CommandResult null_or_error(const EngineResult<void>& outcome) {
  if (!outcome) return to_app_error(outcome.error());
  return OrderedJson(nullptr);
}

// Takes the arguments, so their copy of a big manifest is gone before the start runs.
EngineResult<BeginRequest> begin_request(Args args) {
  auto manifest = manifest_argument(args);
  if (!manifest) return std::move(manifest).error();
  BeginRequest request;
  request.game_id = args.u32("gameId");
  request.install_path = args.text("installPath");
  request.language = args.text("language");
  request.executable = args.text("executable");
  request.manifest = std::move(*manifest);
  request.base_urls = args.texts("baseUrls");
  if (auto variant = args.optional_variant("variant")) {
    request.variant = game::parse_variant(*variant).value_or(game::GameVariant::Live);
  }
  request.ptr_subfolder = args.optional_text("ptrSubfolder");
  request.ptr_version = args.optional_text("ptrVersion");
  return request;
}

Task<CommandResult> start_install(CommandContext ctx, Args args) {
  auto request = begin_request(std::move(args));
  if (!request) co_return to_app_error(request.error());
  auto service = co_await service_of(ctx);
  if (!service) co_return to_app_error(service.error());
  request->url_order = current_url_order(*ctx.app);
  co_return null_or_error(co_await begin_install((*service)->orchestrator, std::move(*request)));
}

}  // namespace

void register_engine_commands(ipc::Dispatcher& dispatcher) {
  register_manifest_format(dispatcher);
  dispatcher.set_task_body("start_install", start_install);
  dispatcher.set_task_body(
      "pause_install", [](CommandContext ctx, Args args) -> Task<CommandResult> {
        auto service = co_await service_of(ctx);
        if (!service) co_return to_app_error(service.error());
        co_return null_or_error(
            co_await pause_download((*service)->orchestrator, args.u32("gameId")));
      });
  dispatcher.set_task_body(
      "resume_install", [](CommandContext ctx, Args args) -> Task<CommandResult> {
        auto service = co_await service_of(ctx);
        if (!service) co_return to_app_error(service.error());
        const UrlOrder url_order = current_url_order(*ctx.app);
        co_return null_or_error(
            co_await resume_download((*service)->orchestrator, args.u32("gameId"), url_order));
      });
  dispatcher.set_task_body(
      "cancel_install", [](CommandContext ctx, Args args) -> Task<CommandResult> {
        auto service = co_await service_of(ctx);
        if (!service) co_return to_app_error(service.error());
        const bool delete_files = args.optional_boolean("deleteFiles").value_or(false);
        co_return null_or_error(
            co_await cancel_download((*service)->orchestrator, args.u32("gameId"), delete_files));
      });
  dispatcher.set_task_body("list_active_downloads",
                           [](CommandContext ctx, Args) -> Task<CommandResult> {
                             auto service = co_await service_of(ctx);
                             if (!service) co_return to_app_error(service.error());
                             auto ids = co_await list_active_games(*(*service)->orchestrator);
                             OrderedJson out = OrderedJson::array();
                             for (std::uint32_t id : ids) out.push_back(id);
                             co_return out;
                           });
  dispatcher.set_task_body("list_pending_downloads",
                           [](CommandContext ctx, Args) -> Task<CommandResult> {
                             auto service = co_await service_of(ctx);
                             if (!service) co_return to_app_error(service.error());
                             co_return list_pending_summaries(ctx.app->stores);
                           });
}

}  // namespace velkarune::download
