/*
 * Connects the download commands to the engine: each body waits for the download service, calls
 * one engine routine and turns its result into a JSON answer or an error record. Starting an
 * install does more around that wait: the arguments are checked and the folder preparation is
 * begun before it, and the URL order is read after it. The bodies share no state of their own;
 * everything is reached through the command's context.
 */
#include "download/engine_commands.h"

#include "download/controls.h"
#include "download/listing.h"
#include "download/manifest_argument.h"
#include "download/orchestrator.h"
#include "download/service.h"
#include "download/start_preparation.h"
#include "ipc/dispatcher.h"

namespace velkarune::download {
namespace {

using ipc::CommandContext;
using ipc::CommandResult;

// Takes the context by reference, which holds because each caller awaits this at once while its
// own coroutine frame keeps the context alive. The local handle likewise outlives the call it is
// passed to.
Task<EngineResult<std::shared_ptr<DownloadService>>> service_of(const CommandContext& ctx) {
  auto handle = ctx.state<DownloadServiceHandle>();
  co_return co_await ensure_download_service(*ctx.app, *handle);
}

// For commands with nothing to return: success is answered as JSON null.
CommandResult null_or_error(const EngineResult<void>& outcome) {
  if (!outcome) return to_app_error(outcome.error());
  return OrderedJson(nullptr);
}

// The start's arguments in the row's order.
struct StartArguments {
  // start_install fills this struct by position, so the fields must keep the order of its braces.
  // The neighbouring strings would still compile if swapped, and a path would then arrive as a
  // language.
  std::uint32_t game_id;
  std::string install_path;
  std::string language;
  std::string executable;
  Json manifest;
  std::vector<std::string> base_urls;
  std::optional<std::string> variant;
  std::optional<std::string> ptr_subfolder;
  std::optional<std::string> ptr_version;
};

// Takes the arguments, so their copy of a big manifest is gone before the start runs.
EngineResult<BeginRequest> begin_request(StartArguments args) {
  // Checked first, so a bad manifest ends the command before the service is asked for or a folder
  // looked at.
  auto manifest = manifest_argument(std::move(args.manifest));
  if (!manifest) return std::move(manifest).error();
  BeginRequest request;
  request.game_id = args.game_id;
  request.install_path = std::move(args.install_path);
  request.language = std::move(args.language);
  request.executable = std::move(args.executable);
  request.manifest = std::move(*manifest);
  request.base_urls = std::move(args.base_urls);
  if (auto variant = args.variant) {
    // A variant that does not parse is taken as Live, not refused; an absent one leaves the
    // request's default.
    request.variant = game::parse_variant(*variant).value_or(game::GameVariant::Live);
  }
  request.ptr_subfolder = std::move(args.ptr_subfolder);
  request.ptr_version = std::move(args.ptr_version);
  return request;
}

// The parameters are taken by value because the coroutine suspends while it waits for the service,
// and references to the caller's arguments could be gone by then.
Task<CommandResult> start_install(CommandContext ctx, std::uint32_t game_id,
                                  std::string install_path, std::string language,
                                  std::string executable, Json manifest,
                                  std::vector<std::string> base_urls,
                                  std::optional<std::string> variant,
                                  std::optional<std::string> ptr_subfolder,
                                  std::optional<std::string> ptr_version) {
  auto request =
      begin_request({game_id, std::move(install_path), std::move(language), std::move(executable),
                     std::move(manifest), std::move(base_urls), std::move(variant),
                     std::move(ptr_subfolder), std::move(ptr_version)});
  if (!request) co_return to_app_error(request.error());
  // The folder's checks need no agent: they run while a first start of the agent waits for it.
  request->prepared =
      begin_start_preparation(ctx.app->runtime, request->install_path, request->manifest);
  // The preparation is already under way here; if the service fails, the command answers that
  // error and begin_install is not reached.
  auto service = co_await service_of(ctx);
  if (!service) co_return to_app_error(service.error());
  // Read after the wait, which may be long on a first start, so the order is the one current when
  // the install begins.
  request->url_order = current_url_order(*ctx.app);
  co_return null_or_error(co_await begin_install((*service)->orchestrator, std::move(*request)));
}

}  // namespace

void register_engine_commands(ipc::Dispatcher& dispatcher) {
  register_manifest_format(dispatcher);
  dispatcher.set_task_body("start_install", start_install);
  // The lambdas registered here capture nothing: a coroutine reaches captures through the lambda
  // object, which may not outlive a suspension, whereas parameters taken by value live in its own
  // frame.
  dispatcher.set_task_body(
      "pause_install", [](CommandContext ctx, std::uint32_t game_id) -> Task<CommandResult> {
        auto service = co_await service_of(ctx);
        if (!service) co_return to_app_error(service.error());
        co_return null_or_error(co_await pause_download((*service)->orchestrator, game_id));
      });
  dispatcher.set_task_body(
      "resume_install", [](CommandContext ctx, std::uint32_t game_id) -> Task<CommandResult> {
        auto service = co_await service_of(ctx);
        if (!service) co_return to_app_error(service.error());
        const UrlOrder url_order = current_url_order(*ctx.app);
        co_return null_or_error(
            co_await resume_download((*service)->orchestrator, game_id, url_order));
      });
  dispatcher.set_task_body("cancel_install",
                           [](CommandContext ctx, std::uint32_t game_id,
                              std::optional<bool> delete_files_argument) -> Task<CommandResult> {
                             auto service = co_await service_of(ctx);
                             if (!service) co_return to_app_error(service.error());
                             // Without the argument the files stay on disk; deletion has to be
                             // asked for.
                             const bool delete_files = delete_files_argument.value_or(false);
                             co_return null_or_error(co_await cancel_download(
                                 (*service)->orchestrator, game_id, delete_files));
                           });
  dispatcher.set_task_body("list_active_downloads", [](CommandContext ctx) -> Task<CommandResult> {
    auto service = co_await service_of(ctx);
    if (!service) co_return to_app_error(service.error());
    auto ids = co_await list_active_games(*(*service)->orchestrator);
    // Starts as an array, so with no active download the answer is [] and not null.
    OrderedJson out = OrderedJson::array();
    for (std::uint32_t id : ids) out.push_back(id);
    co_return out;
  });
  dispatcher.set_task_body("list_pending_downloads", [](CommandContext ctx) -> Task<CommandResult> {
    auto service = co_await service_of(ctx);
    // The service is needed only to have started: the rows come from the app's stores, yet a
    // failed start is answered as an error in place of the list.
    if (!service) co_return to_app_error(service.error());
    co_return list_pending_summaries(ctx.app->stores);
  });
}

}  // namespace velkarune::download
