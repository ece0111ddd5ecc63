#pragma once
// The one door from the pages to the back end. It knows the command table's names, reads
// each command's arguments by their camelCase keys in the table's order, runs the body on the main
// thread or as a task, and sends exactly one reply.
//
// Subsystems register their bodies at start. A body takes the context and then the row's
// arguments, read, as parameters in the row's order (state inputs are asked of the context):
//   dispatcher.set_main_body("get_install", [](const CommandContext& ctx, std::uint32_t game_id)
//   ...);
//   dispatcher.set_task_body("cancel_install", [](CommandContext ctx, std::uint32_t game_id,
//                            std::optional<bool> delete_files) -> Task<CommandResult> ...);
// A text kind is taken as std::string, U32 as std::uint32_t, Boolean as bool, Texts as
// std::vector<std::string>, a record kind as its checked Json, and an optional kind as the
// std::optional of its value (none when absent or null). A body whose parameters are not its
// row's arguments aborts at registration, naming the first that differs. A task body takes its
// parameters by value (they live in its coroutine frame). A body that stands for any command (a
// test's) may take the Args whole.
// A command without a registered body answers Internal "not implemented: {name}". Registration
// happens before the first call (register_all_commands in src/commands.h); calls then only read
// the bodies, so the dispatcher takes no lock.
//
// Replies: a body's value resolves the call (null for an empty result), its AppError rejects it
// with app_error_to_json; the dispatcher's own refusals (unknown name, argument, state not
// managed) reject it with a JSON string. The texts live in ipc/arg_readers.h.
//
// A command outside the calling window's list (ipc/window_commands.h) is refused before its
// arguments are read or its body runs, with the AppError record of not_permitted_error and a WARN.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/arg_readers.h"
#include "ipc/command.h"

namespace velkarune::ipc {

struct RawBytes {
  std::string bytes;
};

struct Call {
  std::string name;
  // The argument object; raw bytes when the transport carried a bytes payload.
  std::variant<Json, RawBytes> args = Json::object();
  // The label of the calling window, whose list of commands bounds the call.
  std::string window;
  Reply reply;
  // What the transport's reading of the argument object's text noted (parse_json_message): any
  // fault refuses the call before an argument is read.
  JsonFaults faults;
  // Set only by programs that test the back end itself (the harness for a request that names no
  // window, the C++ test helpers), never by the bridge: such a call stands for no page, so no
  // window's list bounds it. A build without the test hooks refuses it as a window of no list.
  bool from_test_driver = false;
};

// The refusal of a command outside the window's list: Internal "command `{command}` is not
// allowed in window `{window}`".
AppError not_permitted_error(std::string_view window, std::string_view command);

namespace detail {

// The parameter types of a body: a function, a function pointer or a lambda with one call
// operator; the first parameter (the context) is left out.
template <class F>
struct BodyParameters : BodyParameters<decltype(&F::operator())> {};
template <class R, class Context, class... P>
struct BodyParameters<R (*)(Context, P...)> {
  using Types = std::tuple<P...>;
};
template <class R, class Context, class... P>
struct BodyParameters<R(Context, P...)> : BodyParameters<R (*)(Context, P...)> {};
template <class C, class R, class Context, class... P>
struct BodyParameters<R (C::*)(Context, P...) const> : BodyParameters<R (*)(Context, P...)> {};
template <class C, class R, class Context, class... P>
struct BodyParameters<R (C::*)(Context, P...)> : BodyParameters<R (*)(Context, P...)> {};

// The type tag a parameter type stands for, checked against the row's kinds at registration.
enum class ParameterType {
  Text,
  U32,
  Boolean,
  OptionalText,
  OptionalU32,
  OptionalBoolean,
  Texts,
  Record,
  Other
};
template <class T>
constexpr ParameterType parameter_type() {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::string>)
    return ParameterType::Text;
  else if constexpr (std::is_same_v<V, std::uint32_t>)
    return ParameterType::U32;
  else if constexpr (std::is_same_v<V, bool>)
    return ParameterType::Boolean;
  else if constexpr (std::is_same_v<V, std::optional<std::string>>)
    return ParameterType::OptionalText;
  else if constexpr (std::is_same_v<V, std::optional<std::uint32_t>>)
    return ParameterType::OptionalU32;
  else if constexpr (std::is_same_v<V, std::optional<bool>>)
    return ParameterType::OptionalBoolean;
  else if constexpr (std::is_same_v<V, std::vector<std::string>>)
    return ParameterType::Texts;
  else if constexpr (std::is_same_v<V, Json>)
    return ParameterType::Record;
  else
    return ParameterType::Other;
}

// The value of a read argument as the parameter type V (checked at registration).
template <class V>
struct Optional : std::false_type {};
template <class V>
struct Optional<std::optional<V>> : std::true_type {};

template <class V>
V argument_as(ArgValue&& value) {
  if constexpr (Optional<V>::value) {
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    return std::get<typename V::value_type>(std::move(value));
  } else {
    return std::get<V>(std::move(value));
  }
}

}  // namespace detail

class Dispatcher {
 public:
  explicit Dispatcher(App& app);

  // Registering a body for an unknown name, of the wrong kind (main vs task) or with parameters
  // that are not its row's arguments is a programming error and aborts.
  template <class F>
  void set_main_body(std::string_view name, F body) {
    if constexpr (std::is_invocable_v<F&, const CommandContext&, const Args&>) {
      register_main(name, MainBody(std::move(body)));
    } else {
      using Types = typename detail::BodyParameters<std::remove_pointer_t<F>>::Types;
      check_parameters(name, Runs::Main, tuple_types<Types>());
      register_main(name, main_body<Types>(std::move(body),
                                           std::make_index_sequence<std::tuple_size_v<Types>>()));
    }
  }
  template <class F>
  void set_task_body(std::string_view name, F body) {
    if constexpr (std::is_invocable_v<F&, CommandContext, Args>) {
      register_task(name, TaskBody(std::move(body)));
    } else {
      using Types = typename detail::BodyParameters<std::remove_pointer_t<F>>::Types;
      check_parameters(name, Runs::Task, tuple_types<Types>());
      register_task(name, task_body<Types>(std::move(body),
                                           std::make_index_sequence<std::tuple_size_v<Types>>()));
    }
  }
  // The format that reads the arguments of a record kind (ArgKind::Manifest, ArgKind::ImportPlans),
  // registered by the module that owns the record beside the bodies that take it.
  void set_record_format(ArgKind kind, RecordFormat format);

  // The names of the table's rows that have no body yet, in the table's order: empty once every
  // subsystem has registered (the start-up check and the registration test read it).
  std::vector<std::string_view> unregistered() const;

  // True for the table's names (the reply is then sent now or by the task); false for any other
  // name, in which case the caller rejects the call with "Command {name} not found".
  bool dispatch(Call call);

  // dispatch, plus the rejection of an unknown name.
  void dispatch_or_reject(Call call);

 private:
  void register_main(std::string_view name, MainBody body);
  void register_task(std::string_view name, TaskBody body);
  // Aborts unless types are the row's arguments' parameter types, in order.
  static void check_parameters(std::string_view name, Runs runs,
                               const std::vector<detail::ParameterType>& types);

  template <class Types>
  static std::vector<detail::ParameterType> tuple_types() {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::vector<detail::ParameterType>{
          detail::parameter_type<std::tuple_element_t<I, Types>>()...};
    }
    (std::make_index_sequence<std::tuple_size_v<Types>>());
  }

  template <class Types, class F, std::size_t... I>
  static MainBody main_body(F body, std::index_sequence<I...>) {
    return [body = std::move(body)](const CommandContext& ctx, const Args& args) {
      return body(ctx, detail::argument_as<std::remove_cvref_t<std::tuple_element_t<I, Types>>>(
                           ArgValue(args.values[I]))...);
    };
  }

  template <class Types, class F, std::size_t... I>
  static TaskBody task_body(F body, std::index_sequence<I...>) {
    static_assert((!std::is_reference_v<std::tuple_element_t<I, Types>> && ...),
                  "a task body takes its arguments by value: they live in its coroutine frame");
    return [body = std::move(body)](CommandContext ctx, Args args) {
      return body(std::move(ctx), detail::argument_as<std::tuple_element_t<I, Types>>(
                                      std::move(args.values[I]))...);
    };
  }

  struct Impl;
  App& app_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace velkarune::ipc
