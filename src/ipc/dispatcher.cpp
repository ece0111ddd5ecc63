#include "ipc/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "build_values.h"
#include "core/app.h"
#include "core/logging.h"
#include "core/state_registry.h"
#include "ipc/arg_readers.h"
#include "ipc/command_table.h"
#include "ipc/window_commands.h"

namespace velkarune::ipc {

namespace detail {

// Indexed like command_table(); filled at start, before the first call, and only read afterwards,
// so calls need no lock.
struct BodyTable {
  struct Body {
    MainBody main;
    TaskBody task;
  };
  std::vector<Body> bodies = std::vector<Body>(command_table().size());
  RecordFormats formats;
};

}  // namespace detail

using detail::BodyTable;

struct Dispatcher::Impl : BodyTable {};

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::ipc::dispatcher";

bool permitted(const Call& call, const CommandSpec& spec) {
#if VELKARUNE_TEST_HOOKS
  if (call.from_test_driver) return true;
#endif
  return window_may_call(call.window, spec);
}

[[noreturn]] void bad_registration(std::string_view name, const char* why) {
  std::fprintf(stderr, "ipc: cannot register a body for `%.*s`: %s\n",
               static_cast<int>(name.size()), name.data(), why);
  std::abort();
}

const CommandSpec& registrable(std::string_view name, Runs runs) {
  const CommandSpec* spec = find_command(name);
  if (!spec) bad_registration(name, "no such command");
  if (spec->runs != runs)
    bad_registration(name, runs == Runs::Main ? "it runs as a task" : "it runs on the main thread");
  return *spec;
}

// The state inputs and arguments of one call, in the row's order; the first failure is the
// rejection (a refusal text, or the AppError record of a value that breaks its kind's rule) and
// nothing after it is read.
Result<Args, OrderedJson> read_inputs(const App& app, const CommandSpec& spec,
                                      const std::variant<Json, RawBytes>& raw,
                                      const JsonFaults& faults, const RecordFormats& formats) {
  Args args;
  const Json* object = std::get_if<Json>(&raw);
  if (object) {
    std::vector<std::string_view> order;
    for (const InputSpec& input : spec.input_list()) order.push_back(input.key);
    if (auto refused = fault_refusal(spec.name, *object, faults, order))
      return Failure{OrderedJson(std::move(*refused))};
  }
  for (const InputSpec& input : spec.input_list()) {
    if (input.kind == ArgKind::State) {
      if (!app.state.has_path(input.state_path))
        return Failure{OrderedJson(state_not_managed_text(input.key, spec.name))};
      continue;
    }
    if (!object) {
      return Failure{OrderedJson(
          invalid_args_text(input.key, spec.name, bytes_payload_reason(spec.name, input.key)))};
    }
    auto value = read_argument(spec.name, input, *object, formats);
    if (!value) return Failure{OrderedJson(std::move(value).error())};
    if (auto refused = refuse_argument(spec.name, input, *value, formats))
      return Failure{app_error_to_json(*refused)};
    args.put(std::string(input.key), std::move(value).value());
  }
  return args;
}

AppError not_implemented(std::string_view name) {
  return AppError::internal(fmt::format("not implemented: {}", name));
}

// Bodies answer with values, but an exception escaping one must still give the page its one reply.
AppError escaped(std::string_view name, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return AppError::internal(fmt::format("command {} failed: {}", name, e.what()));
  } catch (...) {
    return AppError::internal(fmt::format("command {} failed", name));
  }
}

void send(const Reply& reply, CommandResult result) {
  if (result.ok()) {
    reply(true, std::move(result).value());
  } else {
    reply(false, app_error_to_json(result.error()));
  }
}

// A task keeps the body table alive while it runs.
Task<void> run_task(std::shared_ptr<const BodyTable> impl, App* app, const CommandSpec* spec,
                    Call call) {
  auto args = read_inputs(*app, *spec, call.args, call.faults, impl->formats);
  if (!args) {
    call.reply(false, std::move(args).error());
    co_return;
  }
  // The body sees only what was read; the raw request (a whole game's manifest, say) goes now
  // instead of staying beside it until the body ends.
  call.args.emplace<Json>();
  call.faults = {};
  const TaskBody& body = impl->bodies[command_index(*spec)].task;
  if (!body) {
    send(call.reply, not_implemented(spec->name));
    co_return;
  }
  std::exception_ptr failure;
  std::optional<CommandResult> result;
  try {
    // Named values, not temporaries, cross the co_await: g++ 12 destroys temporaries of a co_await
    // expression twice.
    CommandContext context{app, std::move(call.window)};
    Task<CommandResult> running = body(std::move(context), std::move(args).value());
    CommandResult outcome = co_await std::move(running);
    result.emplace(std::move(outcome));
  } catch (...) {
    failure = std::current_exception();
  }
  send(call.reply, failure ? CommandResult(escaped(spec->name, failure)) : std::move(*result));
}

}  // namespace

Dispatcher::Dispatcher(App& app) : app_(app), impl_(std::make_shared<Impl>()) {}

void Dispatcher::set_main_body(std::string_view name, MainBody body) {
  impl_->bodies[command_index(registrable(name, Runs::Main))].main = std::move(body);
}

void Dispatcher::set_task_body(std::string_view name, TaskBody body) {
  impl_->bodies[command_index(registrable(name, Runs::Task))].task = std::move(body);
}

void Dispatcher::set_record_format(ArgKind kind, RecordFormat format) {
  impl_->formats[kind] = format;
}

std::vector<std::string_view> Dispatcher::unregistered() const {
  std::vector<std::string_view> names;
  for (const CommandSpec& spec : command_table()) {
    const auto& body = impl_->bodies[command_index(spec)];
    if (spec.runs == Runs::Main ? !body.main : !body.task) names.push_back(spec.name);
  }
  return names;
}

AppError not_permitted_error(std::string_view window, std::string_view command) {
  return AppError::internal(
      fmt::format("command `{}` is not allowed in window `{}`", command, window));
}

bool Dispatcher::dispatch(Call call) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;

  if (!permitted(call, *spec)) {
    log::warn(kTarget, "command refused: not in the calling window's list",
              {log::field("window", call.window), log::field("cmd", call.name)});
    call.reply(false, app_error_to_json(not_permitted_error(call.window, spec->name)));
    return true;
  }

  if (spec->runs == Runs::Task) {
    // The task reads the arguments itself; nobody awaits or cancels it.
    app_.runtime.spawn(run_task(impl_, &app_, spec, std::move(call)), spec->name);
    return true;
  }

  auto args = read_inputs(app_, *spec, call.args, call.faults, impl_->formats);
  if (!args) {
    call.reply(false, std::move(args).error());
    return true;
  }
  const MainBody& body = impl_->bodies[command_index(*spec)].main;
  if (!body) {
    send(call.reply, not_implemented(spec->name));
    return true;
  }
  CommandResult result = [&]() -> CommandResult {
    try {
      return body(CommandContext{&app_, std::move(call.window)}, args.value());
    } catch (...) {
      return escaped(spec->name, std::current_exception());
    }
  }();
  send(call.reply, std::move(result));
  return true;
}

void Dispatcher::dispatch_or_reject(Call call) {
  if (find_command(call.name)) {
    dispatch(std::move(call));
    return;
  }
  call.reply(false, OrderedJson(command_not_found_text(call.name)));
}

}  // namespace velkarune::ipc
