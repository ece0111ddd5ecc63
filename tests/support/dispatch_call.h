#pragma once
// Calls a command through the dispatcher from the test thread, as a page would: the call is
// dispatched on the main loop's thread and the test waits for its one reply (or, with
// dispatch_start, goes on while it runs). The call is the test's own (from_test_driver): the
// bodies see the given window, but no window's list of commands bounds it; the lists have tests of
// their own (tests/unit/ipc).

#include <future>
#include <memory>
#include <string>

#include "core/json.h"
#include "ipc/dispatcher.h"
#include "support/main_loop.h"

namespace velkarune::testing {

struct CommandReply {
  bool ok = false;
  OrderedJson value;
};

// Dispatches the call and returns at once; the future gets the reply, if one ever comes.
inline std::future<CommandReply> dispatch_start(MainLoopThread& main, ipc::Dispatcher& dispatcher,
                                                const std::string& name, Json args,
                                                const std::string& window) {
  auto done = std::make_shared<std::promise<CommandReply>>();
  auto reply = done->get_future();
  main.run_sync([&] {
    dispatcher.dispatch_or_reject(ipc::Call{.name = name,
                                            .args = std::move(args),
                                            .window = window,
                                            .reply =
                                                [done](bool ok, OrderedJson value) {
                                                  done->set_value({ok, std::move(value)});
                                                },
                                            .from_test_driver = true});
    return true;
  });
  return reply;
}

inline CommandReply dispatch_call(MainLoopThread& main, ipc::Dispatcher& dispatcher,
                                  const std::string& name, Json args, const std::string& window) {
  return dispatch_start(main, dispatcher, name, std::move(args), window).get();
}

}  // namespace velkarune::testing
