#pragma once
// What a command body sees: its read arguments, the calling window and the application handle, and
// the shape of its answer. Each subsystem registers its bodies with the Dispatcher beside its code
// (see dispatcher.h).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/state_registry.h"

namespace velkarune::ipc {

// One read argument. Optional kinds that were absent or null hold std::monostate.
using ArgValue =
    std::variant<std::monostate, std::string, std::uint32_t, bool, std::vector<std::string>, Json>;

// The arguments of one call, read and checked by the dispatcher in the command table's order. A
// body asks only for keys its table row declares, with the accessor of the declared kind.
class Args {
 public:
  const std::string& text(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<std::uint32_t> optional_u32(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  // "live" or "ptr"; none when absent or null.
  std::optional<std::string> optional_variant(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  // Manifest and import plans: the checked JSON array, each element in its object form with every
  // key present (read_manifest in download/manifest.h, read_import_plans in
  // migration/import_plan.h).
  const Json& json(std::string_view key) const;

  void put(std::string key, ArgValue value) {
    values_.insert_or_assign(std::move(key), std::move(value));
  }

 private:
  const ArgValue& at(std::string_view key) const;
  std::map<std::string, ArgValue, std::less<>> values_;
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
