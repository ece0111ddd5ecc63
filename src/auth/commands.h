#pragma once
// Registers the account commands: login, create_account and logout as tasks, get_session on the
// main thread. Each reads its arguments and hands them to the body in service.h.

#include "ipc/dispatcher.h"

namespace velkarune::auth {

void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::auth
