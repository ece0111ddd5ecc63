#pragma once
// Registers get_all_realms and get_total_online_player_count, tasks that wait for RealmsService
// (10 s at most) before they call the service.

#include "ipc/dispatcher.h"

namespace velkarune::realms {

void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::realms
