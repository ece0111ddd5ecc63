#pragma once
// The command bodies behind realms/commands.h, for realms/commands.cpp and its tests only.

#include <chrono>

#include "core/state_registry.h"
#include "ipc/dispatcher.h"
#include "realms/commands.h"

namespace velkarune::realms {

// The command bodies; tests shorten the wait.
Task<ipc::CommandResult> get_all_realms(App& app,
                                        std::chrono::milliseconds wait_limit = kStateWaitLimit);
Task<ipc::CommandResult> get_total_online_player_count(
    App& app, std::chrono::milliseconds wait_limit = kStateWaitLimit);

}  // namespace velkarune::realms
