#pragma once
// Registers the commands of the import from the previous launcher and of its clean-up.

#include "ipc/dispatcher.h"

namespace velkarune::migration {

void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::migration
