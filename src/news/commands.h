#pragma once
// Registers get_latest_news, a task that reads NewsService directly (the dispatcher refuses the
// call while it is not registered; the command does not wait for it).

#include "ipc/dispatcher.h"

namespace velkarune::news {

void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::news
