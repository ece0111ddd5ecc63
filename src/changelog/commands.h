#pragma once
// Registers get_changelog, a task that waits for ChangelogService (10 s at most) before it reads
// the cache or calls the service.

#include "ipc/dispatcher.h"

namespace velkarune::changelog {

void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::changelog
