#pragma once
// The one door from the pages to the back end. It knows the command table's names, reads
// each command's arguments by their camelCase keys in the table's order, runs the body on the main
// thread or as a task, and sends exactly one reply.
//
// Subsystems register their bodies at start:
//   dispatcher.set_main_body("get_install", [](const CommandContext& ctx, const Args& args) ...);
//   dispatcher.set_task_body("login", [](CommandContext ctx, Args args) -> Task<CommandResult>
//   ...);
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

#include <string>
#include <string_view>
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

class Dispatcher {
 public:
  explicit Dispatcher(App& app);

  // Registering a body for an unknown name or of the wrong kind (main vs task) is a programming
  // error and aborts.
  void set_main_body(std::string_view name, MainBody body);
  void set_task_body(std::string_view name, TaskBody body);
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
  struct Impl;
  App& app_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace velkarune::ipc
