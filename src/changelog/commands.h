#pragma once
// Registers get_changelog, a task that waits for ChangelogService (10 s at most) before it reads
// the cache or calls the service.

#include <chrono>

#include "core/state_registry.h"
#include "ipc/dispatcher.h"

namespace velkarune::changelog {

void register_commands(ipc::Dispatcher& dispatcher);

// The command body; tests shorten the wait.
Task<ipc::CommandResult> get_changelog_command(
    App& app, std::chrono::milliseconds wait_limit = kStateWaitLimit);

}  // namespace velkarune::changelog
