#pragma once
// The system commands: get_disk_info, show_in_explorer, clear_game_cache, get_analytics_id,
// export_diagnostics and diagnostics_suggested_filename.

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::system {

void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::system
