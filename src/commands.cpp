#include "commands.h"

// Each subsystem's registration header goes here, one include per subsystem.
#include "auth/commands.h"
#include "system/country.h"

namespace velkarune {

void register_all_commands(ipc::Dispatcher& dispatcher) {
  // One line per subsystem, each registering the bodies it holds, for example:
  //   settings::register_commands(dispatcher);
  // A command left unregistered answers Internal "not implemented: {name}".
  auth::register_commands(dispatcher);
  system::register_country_commands(dispatcher);
}

}  // namespace velkarune
