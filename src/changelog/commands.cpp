/*
 * Answers get_changelog by waiting for ChangelogService, asking it for the releases and turning
 * them into a JSON array in the same order; a failure of either step becomes the command's error.
 */
#include "changelog/commands.h"
#include "changelog/commands_internal.h"

#include "changelog/service.h"

namespace velkarune::changelog {

Task<ipc::CommandResult> get_changelog_command(App& app, std::chrono::milliseconds wait_limit) {
  auto service = co_await wait_for_state<ChangelogService>(app.state, wait_limit);
  if (!service) co_return std::move(service).error();
  auto releases = co_await get_changelog(**service);
  if (!releases) co_return std::move(releases).error();
  OrderedJson out = OrderedJson::array();
  for (const auto& release : *releases) out.push_back(to_json(release));
  co_return out;
}

void register_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_task_body("get_changelog",
                           [](ipc::CommandContext ctx) -> Task<ipc::CommandResult> {
                             // Not a coroutine itself: the returned task refers to the App, not to
                             // ctx.
                             return get_changelog_command(*ctx.app);
                           });
}

}  // namespace velkarune::changelog
