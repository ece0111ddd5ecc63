/*
 * Both bodies take the same path: wait for RealmsService, make one fetch through its API client,
 * and turn the outcome into JSON. A wait that runs out or a call that fails ends the body with
 * that error, and nothing is retried here.
 */
#include "realms/commands.h"
#include "realms/commands_internal.h"

#include "realms/service.h"

namespace velkarune::realms {

Task<ipc::CommandResult> get_all_realms(App& app, std::chrono::milliseconds wait_limit) {
  auto service = co_await wait_for_state<RealmsService>(app.state, wait_limit);
  if (!service) co_return std::move(service).error();
  WallClock clock = &system_wall_clock_seconds;
  auto realms = co_await fetch_all_realms(*(*service)->api, std::move(clock));
  if (!realms) co_return std::move(realms).error();
  // Starting from an array makes an empty realm list answer [] and not null.
  OrderedJson out = OrderedJson::array();
  for (const auto& realm : *realms) out.push_back(to_json(realm));
  co_return out;
}

Task<ipc::CommandResult> get_total_online_player_count(App& app,
                                                       std::chrono::milliseconds wait_limit) {
  auto service = co_await wait_for_state<RealmsService>(app.state, wait_limit);
  if (!service) co_return std::move(service).error();
  auto count = co_await fetch_total_online_player_count(*(*service)->api);
  if (!count) co_return std::move(count).error();
  co_return OrderedJson(*count);
}

void register_commands(ipc::Dispatcher& dispatcher) {
  // The lambda is no coroutine: it hands back the body's own task, which keeps a reference to the
  // App and none to ctx.
  dispatcher.set_task_body(
      "get_all_realms",
      [](ipc::CommandContext ctx) -> Task<ipc::CommandResult> { return get_all_realms(*ctx.app); });
  dispatcher.set_task_body("get_total_online_player_count",
                           [](ipc::CommandContext ctx) -> Task<ipc::CommandResult> {
                             return get_total_online_player_count(*ctx.app);
                           });
}

}  // namespace velkarune::realms
