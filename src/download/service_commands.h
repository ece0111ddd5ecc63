#pragma once
// The two small commands of the download service: aria2_version (creates the service when needed
// and answers the agent's version text) and shutdown_download_service (stops the launcher's agents,
// each asked first so that it saves its control files, and answers null once the agent's end was
// seen; the service, its tables and the monitor stay, and the next download command starts the
// agent again).

#include <chrono>

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::download {

inline constexpr std::chrono::milliseconds kShutdownWait{3'000};

void register_service_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::download
