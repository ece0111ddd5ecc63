#include "commands.h"

// Each subsystem's registration header goes here, one include per subsystem.
#include "auth/commands.h"
#include "boot.h"
#include "changelog/commands.h"
#include "download/engine_commands.h"
#include "download/scan_command.h"
#include "download/service.h"
#include "download/service_commands.h"
#include "game/commands.h"
#include "migration/commands.h"
#include "news/commands.h"
#include "realms/commands.h"
#include "settings/commands.h"
#include "system/commands.h"
#include "system/geolocation.h"
#include "windows/commands.h"

namespace velkarune {

void register_all_commands(ipc::Dispatcher& dispatcher) {
  // One line per subsystem, each registering the bodies it holds, for example:
  //   settings::register_commands(dispatcher);
  // A command left unregistered answers Internal "not implemented: {name}".
  auth::register_commands(dispatcher);
  system::register_country_commands(dispatcher);
  system::register_commands(dispatcher);
  settings::register_commands(dispatcher, download::apply_agent_speed_limit);
  windows::register_commands(dispatcher);
  boot::register_commands(dispatcher);
  game::register_commands(dispatcher);
  migration::register_commands(dispatcher);
  download::register_scan_command(dispatcher);
  download::register_service_commands(dispatcher);
  download::register_engine_commands(dispatcher);
  news::register_commands(dispatcher);
  realms::register_commands(dispatcher);
  changelog::register_commands(dispatcher);
}

}  // namespace velkarune
