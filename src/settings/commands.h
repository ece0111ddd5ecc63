#pragma once
// The settings commands of the pages. Getters answer the key's value by the reading rules of
// service.h; setters check their argument first (an unknown text changes nothing), store and save,
// and answer null. Each body is a plain function (commands_internal.h, for the tests);
// register_commands hands them to the dispatcher.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/result.h"
#include "core/runtime.h"

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::settings {

// Hands a new overall limit in MB/s (0: none), once stored, to the download engine, which keeps it
// and gives it to a running agent. Answers none when no download service exists (nothing is started
// for this), else the agent call's outcome. The download engine supplies it; without one the limit
// waits in the store for the next start.
using AgentSpeedLimit =
    std::function<Task<std::optional<Result<void>>>(App& app, std::uint32_t mbps)>;

// The settings commands: each row's getter and setter of setting_table.h, and
// reset_dismissed_dialogs (get_geolocation_is_russian belongs to the country lookup).
void register_commands(ipc::Dispatcher& dispatcher, AgentSpeedLimit apply_speed_limit = {});

}  // namespace velkarune::settings
