/*
 * Carries messages from the pages to the launcher's commands and brings answers, events and
 * channel records back. receive checks that a message belongs to the window's current load and
 * parses it, in place or aside; take checks the key and routes it to a framework operation or to
 * the dispatch function. What goes back passes through State::deliver, which drops it once the
 * page has been replaced. A window must be announced with begin_load before its messages count.
 * The state belongs to the main thread, and work done elsewhere returns there through post_main.
 */
#include "shell/bridge.h"
#include "shell/bridge_internal.h"

#include <cstdlib>

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <glib.h>

#include "core/logging.h"
#include "core/main_context.h"
#include "ipc/arg_readers.h"
#include "platform/hex_text.h"
#include "platform/random_bytes.h"

namespace velkarune::shell {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::shell::bridge";

std::string random_key() {
  std::uint8_t bytes[16];
  // Without the system's random source no page may be handed a guessable key.
  if (!platform::fill_random(bytes)) std::abort();
  return platform::to_hex(bytes);
}

// Moves fn to the main thread (inline when already there).
void post_main(std::function<void()> fn) {
  post_to_context(g_main_context_default(), std::move(fn));
}

// None for a missing field, a string or a number with a fraction, so callers need a single check
// for absent and unusable values.
std::optional<std::int64_t> integer_field(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::string decode_base64(std::string_view text) {
  gsize length = 0;
  // GLib expects a terminated string, which a string_view does not promise.
  std::string copy(text);
  guchar* data = g_base64_decode(copy.c_str(), &length);
  // The length is passed along because decoded bytes may contain zeros; the buffer belongs to this
  // function and is released with g_free.
  std::string out(reinterpret_cast<const char*>(data), length);
  g_free(data);
  return out;
}

// What a listener asked to hear. With the kind "Any" it hears every emission of its event; with
// another kind, a targeted emission must match the label.
struct Target {
  std::string kind = "Any";
  std::string label;
};

// id is the number listen answers with and unlisten takes back; handler is the callback id in the
// page to which the event is delivered.
struct Listener {
  std::int64_t id;
  std::string event;
  std::int64_t handler;
  Target target;
};

}  // namespace

// A message from a window's current top document, read or being read; key is the window's key
// when it came.
struct Bridge::Received {
  std::string label;
  std::uint64_t load = 0;
  // Kept from the time of arrival: a reload during a slow read changes the window's key, and the
  // message must still be compared with the key of its own load.
  std::string key;
  // Empty while the text is still being read; afterwards it holds the message or the reason it
  // could not be read.
  std::optional<Result<BridgeMessage, std::string>> message;
};

// Held by a shared_ptr so that posted tasks can keep a weak_ptr and find out whether the bridge
// still exists when they run.
struct Bridge::State {
  PermissionTable table;
  // Not owned. While it is null, deliveries are dropped.
  BridgePort* port = nullptr;
  std::function<void(ipc::Call)> dispatch;
  std::function<void(std::function<void()>)> read_aside;
  // Messages being read elsewhere and those that came after them, in their order (main thread).
  std::deque<std::shared_ptr<Received>> waiting;
  std::map<std::string, FrameworkOperation, std::less<>> operations;
  struct Window {
    std::uint64_t load = 0;
    std::string key;
    std::vector<Listener> listeners;
  };
  // An entry exists from the window's first begin_load until end_window; a window without one can
  // neither send nor receive.
  std::map<std::string, Window, std::less<>> windows;
  // One counter serves the listeners of all windows, so an id is not reused after a reload.
  std::int64_t next_event_id = 1;

  bool current(std::string_view label, std::uint64_t load) const {
    auto it = windows.find(label);
    return it != windows.end() && it->second.load == load;
  }
  // The load is compared at the moment of delivery, not when the answer was produced, because the
  // page may have been replaced in between and its callback ids mean nothing to the next document.
  void deliver(std::string_view label, std::uint64_t load, std::int64_t callback,
               const OrderedJson& value) {
    if (port && current(label, load)) port->deliver(label, load, delivery_record(callback, value));
  }
};

// A failure is a text for the log, not an answer to the page: without usable callback ids there is
// nobody to answer. Both ids are therefore required, even though one call uses just one of them.
Result<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  auto parsed = parse_json_message(text);
  if (!parsed) return Failure{std::string("bridge message is not JSON: ") + parsed.error()};
  Json& json = parsed->value;
  if (!json.is_object()) return Failure{std::string("bridge message is not an object")};
  BridgeMessage message;
  auto key = json.find("key");
  auto cmd = json.find("cmd");
  if (key == json.end() || !key->is_string())
    return Failure{std::string("bridge message without key")};
  if (cmd == json.end() || !cmd->is_string())
    return Failure{std::string("bridge message without cmd")};
  auto callback = integer_field(json, "callback");
  auto error = integer_field(json, "error");
  if (!callback || !error) return Failure{std::string("bridge message without callback ids")};
  message.key = key->get<std::string>();
  message.cmd = cmd->get<std::string>();
  message.callback = *callback;
  message.error = *error;
  // Raw bytes win when both fields are present. A "rawBase64" that is not a string is passed over
  // in favour of "payload", and a null or absent payload leaves the message's default.
  if (auto raw = json.find("rawBase64"); raw != json.end() && raw->is_string()) {
    message.payload = ipc::RawBytes{decode_base64(raw->get<std::string>())};
  } else if (auto payload = json.find("payload"); payload != json.end() && !payload->is_null()) {
    // Moved, not copied: a start's payload holds a whole game's manifest.
    message.payload = std::move(*payload);
    message.faults = parsed->faults.within("payload");
  }
  return message;
}

std::string delivery_record(std::int64_t callback_id, const OrderedJson& value) {
  return fmt::format("[{},{}]", callback_id,
                     value.dump(-1, ' ', true, OrderedJson::error_handler_t::replace));
}

namespace {

// Event names: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

}  // namespace

std::optional<std::int64_t> ChannelSender::channel_id(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  // The digit check keeps stoll from throwing, and 15 digits fit both a 64-bit integer and the
  // range in which JavaScript numbers are exact.
  if (digits.empty() || digits.size() > 15 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(std::string(digits));
}

// The index advances even when no delivery function is set. The end record uses the same counter,
// so after two messages with indexes 0 and 1 it carries 2.
void ChannelSender::send(const OrderedJson& message) {
  OrderedJson record = {{"index", index_++}, {"message", message}};
  if (deliver_) deliver_(record);
}

void ChannelSender::end() {
  OrderedJson record = {{"index", index_++}, {"end", true}};
  if (deliver_) deliver_(record);
}

Bridge::Bridge(PermissionTable table) : state_(std::make_shared<State>()) {
  state_->table = std::move(table);
}
// Releasing the state makes the weak pointers in posted tasks fail, so answers that arrive later
// do nothing.
Bridge::~Bridge() = default;

// The port must stay valid until it is replaced or set to null.
void Bridge::set_port(BridgePort* port) { state_->port = port; }
// Until this is set, a command that is no framework operation is answered with "not found".
void Bridge::set_dispatch(std::function<void(ipc::Call)> dispatch) {
  state_->dispatch = std::move(dispatch);
}
// Without such a runner, long messages are parsed in place on the main thread like short ones.
void Bridge::set_read_aside(std::function<void(std::function<void()>)> run_elsewhere) {
  state_->read_aside = std::move(run_elsewhere);
}
// A second registration under the same name replaces the first. The event listen and unlisten
// operations are handled before this table is searched, so registering those names has no effect.
void Bridge::add_operation(std::string name, FrameworkOperation operation) {
  state_->operations.insert_or_assign(std::move(name), std::move(operation));
}

// Starts a new document in the window: its number and key replace the old ones, and the previous
// page's listeners go, since their callbacks went with it. The returned key is the one the page
// must put into each message. Load numbers have to differ between documents of a window, because
// equality is the whole test for a stale one.
std::string Bridge::begin_load(std::string_view label, std::uint64_t load) {
  auto& window = state_->windows[std::string(label)];
  window.load = load;
  window.key = random_key();
  window.listeners.clear();
  return window.key;
}

void Bridge::end_window(std::string_view label) {
  if (auto it = state_->windows.find(label); it != state_->windows.end()) state_->windows.erase(it);
}

std::size_t Bridge::listener_count(std::string_view label) const {
  auto it = state_->windows.find(label);
  return it == state_->windows.end() ? 0 : it->second.listeners.size();
}

// Binds an answer to the page that asked. Success goes to the callback id and failure to the error
// id, and the result may be used from any thread because the delivery is posted to the main one.
// It holds the state weakly, so a slow command does not keep the bridge alive.
Respond Bridge::responder(std::string_view label, std::uint64_t load, std::int64_t callback,
                          std::int64_t error) {
  std::weak_ptr<State> weak = state_;
  return [weak, label = std::string(label), load, callback, error](bool ok, OrderedJson value) {
    post_main([weak, label, load, id = ok ? callback : error, value = std::move(value)] {
      if (auto state = weak.lock()) state->deliver(label, load, id, value);
    });
  };
}

void Bridge::receive(std::string_view label, std::uint64_t load, bool top_document_of_app,
                     std::string_view text) {
  auto window = state_->windows.find(label);
  // Subframes, foreign documents, unknown windows and pages already replaced are dropped here,
  // before their text is parsed.
  if (!top_document_of_app || window == state_->windows.end() || window->second.load != load) {
    log::warn(kTarget, "bridge: message from outside the app's top-level document dropped",
              {log::field("window", std::string(label))});
    return;
  }
  auto received = std::make_shared<Received>();
  received->label = std::string(label);
  received->load = load;
  received->key = window->second.key;
  const bool long_message = text.size() >= kReadAsideBytes;
  // A short message is parsed and taken at once, unless earlier ones are still waiting; overtaking
  // them would change the order in which the page made its calls.
  if (!state_->read_aside || (!long_message && state_->waiting.empty())) {
    received->message = parse_bridge_message(text);
    take(std::move(*received));
    return;
  }
  state_->waiting.push_back(received);
  // If a long A is still being read when a short B arrives, B is parsed now but stays in the
  // queue. take_ready takes it after A, once A's text has been read.
  if (!long_message) {
    received->message = parse_bridge_message(text);
    return;
  }
  // The text is copied because the caller's view may end with this call. The runner's task touches
  // neither the bridge nor the queue; it parses and posts the result back to the main thread.
  std::weak_ptr<State> weak = state_;
  state_->read_aside([this, weak, received, text = std::string(text)] {
    auto message = parse_bridge_message(text);
    post_main([this, weak, received, message = std::move(message)]() mutable {
      // The bridge lives as long as its state (both on the main thread); a message read after
      // its end is dropped.
      const auto state = weak.lock();
      if (!state) return;
      received->message = std::move(message);
      take_ready();
    });
  });
}

void Bridge::take_ready() {
  // Stops at the first message still being read, even if later ones are finished, which keeps the
  // order of arrival.
  while (!state_->waiting.empty() && state_->waiting.front()->message) {
    std::shared_ptr<Received> next = std::move(state_->waiting.front());
    // Removed from the queue before it is taken, so that a nested call made while it is handled
    // does not meet it again.
    state_->waiting.pop_front();
    take(std::move(*next));
  }
}

void Bridge::take(Received received) {
  const std::string_view label = received.label;
  const std::uint64_t load = received.load;
  // label and message refer into received, which this function owns, so they stay valid until it
  // returns.
  auto& message = *received.message;
  if (!message) {
    log::warn(kTarget, "bridge: unreadable message dropped",
              {log::field("window", std::string(label)), log::field("error", message.error())});
    return;
  }
  // Constant-length keys; a mismatch is a stale or foreign sender, which gets no answer.
  if (message->key != received.key) {
    log::warn(kTarget, "bridge: message with a wrong key dropped",
              {log::field("window", std::string(label))});
    return;
  }
  // The permission table applies to framework operations alone; the launcher's own commands go to
  // the dispatch function without consulting it.
  if (is_framework_operation(message->cmd)) {
    run_operation(std::string(label), load, std::move(*message));
    return;
  }
  if (!state_->dispatch) {
    answer(label, load, *message, false,
           OrderedJson(fmt::format("Command {} not found", message->cmd)));
    return;
  }
  ipc::Call call;
  call.name = message->cmd;
  call.args = std::move(message->payload);
  // The faults noted while reading travel with the arguments, as run_operation does not see these
  // calls.
  call.faults = std::move(message->faults);
  call.window = std::string(label);
  auto respond = responder(label, load, message->callback, message->error);
  call.reply = [respond](bool ok, OrderedJson value) { respond(ok, std::move(value)); };
  state_->dispatch(std::move(call));
}

void Bridge::answer(std::string_view label, std::uint64_t load, const BridgeMessage& message,
                    bool ok, OrderedJson value) {
  responder(label, load, message.callback, message.error)(ok, std::move(value));
}

// Checks permission first, then the arguments, and then runs the operation. Each refusal goes to
// the page's error callback, so the call fails there and does not stay pending.
void Bridge::run_operation(const std::string& label, std::uint64_t load, BridgeMessage message) {
  // Pages come only from the launcher's own files: the scheme check in receive made it local.
  Caller caller{label, label, true};
  if (!is_permitted(state_->table, message.cmd, caller)) {
    log::warn(kTarget, "bridge: framework call refused",
              {log::field("window", label), log::field("cmd", message.cmd)});
    answer(label, load, message, false, OrderedJson(refusal_text(message.cmd)));
    return;
  }
  OperationCall call;
  call.name = message.cmd;
  call.window = label;
  if (auto* json = std::get_if<Json>(&message.payload)) call.args = std::move(*json);
  // Raw bytes, a missing payload or a payload of another type become an empty object, so
  // operations can look up fields without checking the type first.
  if (!call.args.is_object()) call.args = Json::object();
  Respond respond = responder(label, load, message.callback, message.error);
  if (auto refused = ipc::fault_refusal(call.name, call.args, message.faults)) {
    respond(false, OrderedJson(std::move(*refused)));
    return;
  }
  // These two are handled here because they change the window's listener list; listen also needs
  // the load, to tell whether its page is still there.
  if (call.name == "plugin:event|listen") return listen(call, load, std::move(respond));
  if (call.name == "plugin:event|unlisten") return unlisten(call, std::move(respond));
  auto op = state_->operations.find(call.name);
  // The name is permitted but nobody registered it, which gets its own text, distinct from a
  // refused permission.
  if (op == state_->operations.end()) {
    respond(false, OrderedJson(fmt::format("{} is not available in this launcher", call.name)));
    return;
  }
  op->second(call, std::move(respond));
}

void Bridge::listen(const OperationCall& call, std::uint64_t load, Respond respond) {
  const Json& args = call.args;
  auto event = args.find("event");
  auto handler = integer_field(args, "handler");
  if (event == args.end() || !event->is_string() ||
      !is_valid_event_name(event->get_ref<const std::string&>())) {
    respond(false,
            OrderedJson(ipc::invalid_args_text(
                "event", "listen",
                "event name must include only alphanumeric characters, `-`, `/`, `:` and `_`")));
    return;
  }
  if (!handler) {
    respond(false,
            OrderedJson(ipc::invalid_args_text("handler", "listen", "expected a callback id")));
    return;
  }
  // A missing or malformed target is no error: the defaults remain, and the listener hears every
  // emission of its event.
  Target target;
  if (auto t = args.find("target"); t != args.end() && t->is_object()) {
    if (auto kind = t->find("kind"); kind != t->end() && kind->is_string())
      target.kind = kind->get<std::string>();
    if (auto l = t->find("label"); l != t->end() && l->is_string())
      target.label = l->get<std::string>();
  }
  auto window = state_->windows.find(call.window);
  // A listener added for a replaced page would send events to callback ids the new document does
  // not know. No answer is sent, as delivery would drop it anyway.
  if (window == state_->windows.end() || window->second.load != load) return;  // the page is gone
  std::int64_t id = state_->next_event_id++;
  window->second.listeners.push_back({id, event->get<std::string>(), *handler, std::move(target)});
  respond(true, OrderedJson(id));
}

// Removes listeners of the calling window only. An unknown id, or one belonging to another window,
// still succeeds with null, so repeating the call is harmless.
void Bridge::unlisten(const OperationCall& call, Respond respond) {
  auto id = integer_field(call.args, "eventId");
  if (!id) {
    respond(false, OrderedJson(ipc::invalid_args_text("eventId", "unlisten", "expected a number")));
    return;
  }
  if (auto window = state_->windows.find(call.window); window != state_->windows.end()) {
    std::erase_if(window->second.listeners, [&](const Listener& l) { return l.id == *id; });
  }
  respond(true, OrderedJson(nullptr));
}

// Runs over the windows directly and does not post, so it belongs on the main thread, and the port
// must not begin or end a load while it delivers.
void Bridge::emit(std::string_view event, const OrderedJson& payload,
                  std::optional<std::string_view> target) {
  for (auto& [label, window] : state_->windows) {
    for (const Listener& listener : window.listeners) {
      if (listener.event != event) continue;
      // For an emission to "settings", listeners of kind "Any" and those whose target label is
      // "settings" pass. The label compared is the one given to listen, not the window the
      // listener lives in. An emission without a target reaches every listener of the event.
      if (target && listener.target.kind != "Any" && listener.target.label != *target) continue;
      OrderedJson record = {
          {"event", std::string(event)}, {"id", listener.id}, {"payload", payload}};
      state_->deliver(label, window.load, listener.handler, record);
    }
  }
}

// Ties the sender to the page loaded now; after a reload its records are dropped, even though the
// window is still open. A record may be sent from any thread, as it is copied into a task for the
// main one.
ChannelSender Bridge::channel(std::string_view label, std::int64_t channel_id) {
  ChannelSender sender;
  std::weak_ptr<State> weak = state_;
  auto it = state_->windows.find(label);
  // An unknown window gives load 0; its records are dropped while it has no entry.
  std::uint64_t load = it == state_->windows.end() ? 0 : it->second.load;
  sender.deliver_ = [weak, label = std::string(label), load,
                     channel_id](const OrderedJson& record) {
    post_main([weak, label, load, channel_id, record] {
      if (auto state = weak.lock()) state->deliver(label, load, channel_id, record);
    });
  };
  return sender;
}

}  // namespace velkarune::shell
