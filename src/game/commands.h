#pragma once
// Registers the game library's record and probe commands with the dispatcher. The bodies live in
// record_commands.h and service.h; this glue only reads the arguments and shapes the replies.

#include "ipc/dispatcher.h"

namespace velkarune::game {

void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::game
