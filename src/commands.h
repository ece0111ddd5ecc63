#pragma once
// Registers the bodies of every subsystem's commands with the dispatcher. The launcher and the
// harness call it once, before the first call reaches the dispatcher.

#include "ipc/dispatcher.h"

namespace velkarune {

void register_all_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune
