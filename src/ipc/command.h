#pragma once
// What a command body sees: its read arguments, the calling window and the application handle, and
// the shape of its answer. Each subsystem registers its bodies with the Dispatcher beside its code
// (see dispatcher.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/state_registry.h"

namespace velkarune::ipc {

// One read argument. Optional kinds that were absent or null hold std::monostate. A manifest or
// import plans argument is the checked JSON array, each element in its object form with every key
// present (read_manifest in download/manifest.h, read_import_plans in migration/import_plan.h).
using ArgValue =
    std::variant<std::monostate, std::string, std::uint32_t, bool, std::vector<std::string>, Json>;

// The arguments of one call, read and checked by the dispatcher: the row's arguments in its order
// (its state inputs are not among them). Bodies take them as typed parameters (see dispatcher.h);
// a body that stands for any command (a test's, a benchmark's) may take them whole.
struct Args {
  std::vector<ArgValue> values;
};

struct CommandContext {
  App* app = nullptr;
  std::string window;  // label of the calling window

  // A state input of the command's row; the dispatcher has checked that it is registered.
  template <StateObject T>
  std::shared_ptr<T> state() const {
    return app->state.get<T>();
  }
};

// A body's answer: the reply's JSON value (null for an empty result) or its AppError.
using CommandResult = Result<OrderedJson>;

using MainBody = std::function<CommandResult(const CommandContext&, const Args&)>;
using TaskBody = std::function<Task<CommandResult>(CommandContext, Args)>;

// Delivers exactly one reply: resolved (ok) with a value, or rejected with a value (an AppError
// object or a refusal string).
using Reply = std::function<void(bool ok, OrderedJson value)>;

}  // namespace velkarune::ipc
