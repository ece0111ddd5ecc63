#pragma once
// The download engine's commands: start_install, pause_install, resume_install, cancel_install,
// list_active_downloads and list_pending_downloads. Each obtains the download service first (which
// starts the agent when needed) and answers its error when that fails.

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::download {

void register_engine_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::download
