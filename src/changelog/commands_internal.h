#pragma once
// The command body behind changelog/commands.h, for changelog/commands.cpp and its tests only.

#include <chrono>

#include "changelog/commands.h"
#include "core/state_registry.h"
#include "ipc/dispatcher.h"

namespace velkarune::changelog {

// The command body; tests shorten the wait.
Task<ipc::CommandResult> get_changelog_command(
    App& app, std::chrono::milliseconds wait_limit = kStateWaitLimit);

}  // namespace velkarune::changelog
