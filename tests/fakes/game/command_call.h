#pragma once
// Calls a command through the real dispatcher on the fixture's main thread and waits for its one
// reply (task commands reply later, from a worker).

#include <string>

#include "ipc/dispatcher.h"
#include "support/dispatch_call.h"
#include "unit/app/app_fixture.h"

namespace velkarune::testing {

inline CommandReply call_command(AppFixture& fixture, ipc::Dispatcher& dispatcher, const std::string& name,
                                 const std::string& args = "{}") {
  return dispatch_call(fixture.main(), dispatcher, name, Json::parse(args), "main");
}

}  // namespace velkarune::testing
