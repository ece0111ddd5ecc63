#pragma once
// Registers get_all_realms and get_total_online_player_count, tasks that wait for RealmsService
// (10 s at most) before they call the service.

#include <chrono>

#include "core/state_registry.h"
#include "ipc/dispatcher.h"

namespace velkarune::realms {

void register_commands(ipc::Dispatcher& dispatcher);

// The command bodies; tests shorten the wait.
Task<ipc::CommandResult> get_all_realms(App& app,
                                        std::chrono::milliseconds wait_limit = kStateWaitLimit);
Task<ipc::CommandResult> get_total_online_player_count(
    App& app, std::chrono::milliseconds wait_limit = kStateWaitLimit);

}  // namespace velkarune::realms
