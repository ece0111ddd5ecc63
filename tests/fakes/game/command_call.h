#pragma once
// Calls a command through the real dispatcher on the fixture's main thread and waits for its one
// reply (task commands reply later, from a worker).

#include <future>
#include <memory>
#include <string>

#include "ipc/dispatcher.h"
#include "unit/app/app_fixture.h"

namespace velkarune::testing {

struct CommandReply {
  bool ok = false;
  OrderedJson value;
};

inline CommandReply call_command(AppFixture& fixture, ipc::Dispatcher& dispatcher, std::string name,
                                 const std::string& args = "{}") {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  fixture.on_main([&] {
    return dispatcher.dispatch(ipc::Call{std::move(name), Json::parse(args), "main", [promise](bool ok, OrderedJson value) {
                                           promise->set_value(CommandReply{ok, std::move(value)});
                                         }});
  });
  return future.get();
}

}  // namespace velkarune::testing
