#pragma once
// The native half of the command and event bridge, free of any toolkit so that it can be tested
// alone. A page sends one JSON text per call:
//   {"key": per-load key, "cmd": name, "callback": id, "error": id, "payload": arguments}
// and receives the answer as a delivery record [id, value], which the page hands to
// window.__VELKARUNE_BRIDGE__.deliver with the callback id (resolved) or the error id (rejected).
// Events and channel messages travel the same way to the callback ids that the page registered.
// The shell carries both over the app scheme (gtk_shell.h), so that neither becomes a script
// value in the launcher's process.
//
// Every window load gets a fresh random key (begin_load), written into the page-side script of
// that load only; a message with another key, or from anything but the top-level document of the
// app scheme, is dropped unanswered (the shell also refuses a bridge request whose sender is not a
// document of the app origin, gtk_shell.cpp). Framework operations ("plugin:...") are checked
// against the permission table before they run; every other name goes to the dispatcher, which
// holds it to the calling window's list of commands (ipc/window_commands.h). Answers to a load
// that has ended (the window closed or navigated) are dropped.
//
// Threads: every member runs on the main thread; an answer may be given on any thread and is
// moved to the main thread before it is delivered.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "ipc/dispatcher.h"
#include "shell/permissions.h"

namespace velkarune::shell {

inline constexpr std::string_view kBridgeGlobal = "__VELKARUNE_BRIDGE__";
// Prefix of a channel's JSON form; the number is its callback id.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

struct BridgeMessage {
  std::string key;
  std::string cmd;
  std::int64_t callback = 0;
  std::int64_t error = 0;
  std::variant<Json, ipc::RawBytes> payload = Json::object();
  // Faults the reading noted inside the payload (a key given twice, a number out of range): the
  // call is answered with a refusal that names them.
  JsonFaults faults;
};

// Where the bridge sends its delivery records.
class BridgePort {
 public:
  virtual ~BridgePort() = default;
  // Hands the record to the window's page when that window still shows load number `load`.
  virtual void deliver(std::string_view label, std::uint64_t load, std::string record) = 0;
};

// Answer of an operation: resolved (ok) or rejected with the value. May be called on any thread.
using Respond = std::function<void(bool ok, OrderedJson value)>;

struct OperationCall {
  std::string name;
  Json args;
  std::string window;  // label of the calling window
};

using FrameworkOperation = std::function<void(const OperationCall& call, Respond respond)>;

// Sends a stream to a page-side Channel: {index, message} for each message, {index, end} last.
class ChannelSender {
 public:
  ChannelSender() = default;
  // Reads "__CHANNEL__:<id>"; none when the value is not a channel.
  static std::optional<std::int64_t> channel_id(const Json& value);

  void send(const OrderedJson& message);
  void end();

 private:
  friend class Bridge;
  std::function<void(const OrderedJson&)> deliver_;
  std::int64_t index_ = 0;
};

class Bridge {
 public:
  explicit Bridge(PermissionTable table);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void set_port(BridgePort* port);
  void set_dispatch(std::function<void(ipc::Call)> dispatch);
  // Where a long message is read: a function that runs its job on another thread. A message of
  // kReadAsideBytes or more (a start carries a whole game's manifest) is then read there instead of
  // holding the main thread; messages still go on, answered or dispatched, in the order they came,
  // so one after a long one waits for it. Without it (tests) every message is read at once.
  void set_read_aside(std::function<void(std::function<void()>)> run_elsewhere);
  static constexpr std::size_t kReadAsideBytes = 256 * 1024;
  // Registers the native body of a framework operation; the permission check runs before it.
  void add_operation(std::string name, FrameworkOperation operation);

  // A new document begins in the window: its subscriptions end and a fresh key is made.
  std::string begin_load(std::string_view label, std::uint64_t load);
  // The window is gone: its subscriptions end and answers to it are dropped.
  void end_window(std::string_view label);

  // A message from a page. top_document_of_app is the shell's own finding that the sender is the
  // top-level document of the app scheme.
  void receive(std::string_view label, std::uint64_t load, bool top_document_of_app,
               std::string_view text);

  // Sends an event to the page listeners. Without a target every listener of the event hears
  // it; with one, the listeners that asked for any target or for that label.
  void emit(std::string_view event, const OrderedJson& payload,
            std::optional<std::string_view> target = std::nullopt);

  // A channel bound to a window's current load.
  ChannelSender channel(std::string_view label, std::int64_t channel_id);

  std::size_t listener_count(std::string_view label) const;

 private:
  struct State;
  void answer(std::string_view label, std::uint64_t load, const BridgeMessage& message, bool ok,
              OrderedJson value);
  void run_operation(const std::string& label, std::uint64_t load, BridgeMessage message);
  struct Received;
  void take(Received received);
  void take_ready();
  Respond responder(std::string_view label, std::uint64_t load, std::int64_t callback,
                    std::int64_t error);
  void listen(const OperationCall& call, std::uint64_t load, Respond respond);
  void unlisten(const OperationCall& call, Respond respond);
  std::shared_ptr<State> state_;
};

}  // namespace velkarune::shell
