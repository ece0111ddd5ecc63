#pragma once
// Calls a command through the dispatcher from the test thread, as a page would: the call is
// dispatched on the main loop's thread and the test waits for its one reply.

#include <future>
#include <string>

#include "core/json.h"
#include "ipc/dispatcher.h"
#include "support/main_loop.h"

namespace velkarune::testing {

struct CommandReply {
  bool ok = false;
  OrderedJson value;
};

inline CommandReply dispatch_call(MainLoopThread& main, ipc::Dispatcher& dispatcher, const std::string& name,
                                  Json args, const std::string& window) {
  std::promise<CommandReply> done;
  auto reply = done.get_future();
  main.run_sync([&] {
    dispatcher.dispatch_or_reject(ipc::Call{
        .name = name, .args = std::move(args), .window = window,
        .reply = [&done](bool ok, OrderedJson value) { done.set_value({ok, std::move(value)}); }});
    return true;
  });
  return reply.get();
}

}  // namespace velkarune::testing
