/*
 * Stands in for a desktop shell without opening any real window: windows, their owners, the tray
 * and the exit code are plain data in memory, guarded by one mutex. Most window operations pass
 * through change, which edits the state under the lock, and then through record, which logs the
 * operation and tells the listener. Scripted failures added with fail are looked up before an
 * operation takes effect and replace its outcome with their error text. Handlers and listeners are
 * copied under the lock and called after it is released, on the calling thread, so they can call
 * back into the shell.
 */
#include "shell/headless_shell.h"

#include <cmath>

#include <fmt/format.h>

namespace velkarune::shell {

// The caller must hold mutex_. The earliest added entry that matches wins, and an entry without a
// label matches every label. Although const, this uses up the failures it hands out, so the
// read-only queries consume them too.
std::optional<std::string> HeadlessShell::take_failure(std::string_view operation,
                                                       std::string_view label) const {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->operation != operation || (it->label && *it->label != label)) continue;
    // Copied before the erase below, which destroys the entry the text lives in.
    std::string error = it->error;
    // A positive count runs down and the entry goes at zero: with times 2, the first two matching
    // calls fail and the third finds nothing. A negative count is never lowered, so that entry
    // keeps failing until clear_failures.
    if (it->remaining > 0 && --it->remaining == 0) failures_.erase(it);
    return error;
  }
  return std::nullopt;
}

// Call this with mutex_ released, as it takes the lock itself. Failed operations are logged and
// reported like successful ones, with their error filled in, and that error becomes the result.
ShellResult HeadlessShell::record(Operation operation) {
  std::function<void(const Operation&)> listener;
  {
    std::lock_guard lock(mutex_);
    // Without Keep::Log the operation is not stored, but the listener still hears of it.
    if (keep_ == Keep::Log) operations_.push_back(operation);
    listener = operation_listener_;
  }
  if (listener) listener(operation);
  if (operation.error) return *operation.error;
  return {};
}

// Runs fn on the named window's state and records the operation whatever the outcome. fn runs with
// mutex_ held, so it may touch windows_ directly but must not call methods that lock.
template <class Change>
ShellResult HeadlessShell::change(std::string_view operation, std::string_view label,
                                  OrderedJson detail, Change fn) {
  Operation op{std::string(operation), std::string(label), std::move(detail), std::nullopt};
  {
    std::lock_guard lock(mutex_);
    // The scripted failure is tried before the window is looked up, so it also applies, and is
    // used up, for a label that has no window.
    if (auto failure = take_failure(operation, label)) {
      op.error = std::move(failure);
    } else if (auto it = windows_.find(label); it == windows_.end()) {
      op.error = window_not_found_text(label);
    } else {
      fn(it->second);
    }
  }
  return record(std::move(op));
}

// The handler is copied out so that it can replace its own registration or destroy its window
// while it runs. A window without a handler lets every close through.
CloseDecision HeadlessShell::ask_handler(const std::string& label, WindowEvent event) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (auto it = handlers_.find(label); it != handlers_.end()) handler = it->second;
  }
  return handler ? handler(label, event) : CloseDecision::Allow;
}

// For events that only inform: the handler's decision is dropped.
void HeadlessShell::send_window_event(const std::string& label, WindowEvent event) {
  ask_handler(label, event);
}

ShellResult HeadlessShell::create_window(const WindowDefinition& definition) {
  Operation op{
      "create_window", definition.label,
      OrderedJson{
          {"page", definition.page}, {"title", definition.title}, {"visible", definition.visible}},
      std::nullopt};
  // Remembers to send Focused once the lock is released and the creation is recorded; it stays
  // false when the creation fails.
  bool focused = false;
  {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(op.name, definition.label)) {
      op.error = std::move(failure);
    } else if (windows_.contains(definition.label)) {
      op.error = window_exists_text(definition.label);
    } else {
      WindowState state;
      state.definition = definition;
      state.visible = definition.visible;
      state.size = PhysicalSize{definition.size.width, definition.size.height};
      if (definition.center) {
        // Half the space left over goes before the window: one 200 pixels narrower than the screen
        // starts at x = 100.
        state.position = PhysicalPosition{(kScreenWidth - definition.size.width) / 2,
                                          (kScreenHeight - definition.size.height) / 2};
      }
      if (definition.visible && definition.focus) {
        // At most one window holds the focus, so the others give it up first. They get no event
        // for that.
        for (auto& [name, other] : windows_) other.focused = false;
        state.focused = focused = true;
      }
      windows_.emplace(definition.label, std::move(state));
    }
  }
  auto result = record(std::move(op));
  if (focused) send_window_event(definition.label, WindowEvent::Focused);
  return result;
}

bool HeadlessShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

bool HeadlessShell::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  return found != windows_.end() && found->second.visible;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, state] : windows_) labels.push_back(label);
  return labels;
}

ShellResult HeadlessShell::show(std::string_view label) {
  return change("show", label, nullptr, [](WindowState& w) { w.visible = true; });
}

ShellResult HeadlessShell::hide(std::string_view label) {
  // A hidden window cannot keep the focus, and no other window receives it in its place.
  return change("hide", label, nullptr, [](WindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}

ShellResult HeadlessShell::focus(std::string_view label) {
  auto result = change("focus", label, nullptr, [this](WindowState& w) {
    for (auto& [name, other] : windows_) other.focused = false;
    w.focused = true;
  });
  // Sent after change has returned, with the lock released, and only when the focus was really
  // given.
  if (result) send_window_event(std::string(label), WindowEvent::Focused);
  return result;
}

ShellResult HeadlessShell::unminimize(std::string_view label) {
  return change("unminimize", label, nullptr, [](WindowState& w) { w.minimized = false; });
}

ShellResult HeadlessShell::minimize(std::string_view label) {
  return change("minimize", label, nullptr, [](WindowState& w) {
    w.minimized = true;
    w.focused = false;
  });
}

ShellResult HeadlessShell::close(std::string_view label) { return request_close(label, false); }

ShellResult HeadlessShell::user_close(std::string_view label) { return request_close(label, true); }

// The empty change alters nothing; it checks for a scripted failure and a missing window, and
// records the request. The result is success even when the handler then refuses the close, so
// success does not mean the window is gone.
ShellResult HeadlessShell::request_close(std::string_view label, bool user) {
  auto result = change(user ? "user_close" : "close", label, nullptr, [](WindowState&) {});
  if (!result) return result;
  const std::string name(label);
  if (ask_handler(name, WindowEvent::CloseRequested) == CloseDecision::Allow) destroy(name);
  return result;
}

void HeadlessShell::destroy(const std::string& label) {
  // Names are gathered first and the lock dropped, because each child's destroy takes the lock
  // again, runs handlers and changes windows_. Owned windows are not asked with CloseRequested.
  // For a main window owning a dialog, the log reads destroyed dialog, then destroyed main.
  std::vector<std::string> owned;
  {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label)) return;  // a handler destroyed it meanwhile
    for (const auto& [name, state] : windows_) {
      if (state.owner == label) owned.push_back(name);
    }
  }
  // Owned windows go first, as with the desktop's owned windows.
  for (const auto& child : owned) destroy(child);
  {
    std::lock_guard lock(mutex_);
    // A child's Destroyed handler may have removed this window already; then its record and event
    // have been made and must not be repeated.
    if (windows_.erase(label) == 0) return;
  }
  (void)record(Operation{"destroyed", label, nullptr, std::nullopt});
  // The window is already gone from windows_ when its handler hears of this. The handler is
  // dropped only afterwards, or this last event would not reach it.
  send_window_event(label, WindowEvent::Destroyed);
  std::lock_guard lock(mutex_);
  handlers_.erase(label);
}

ShellResult HeadlessShell::eval(std::string_view label, std::string_view script) {
  // The script is never run, only kept as text. Capturing the view is enough, as change calls the
  // function before it returns.
  return change("eval", label, OrderedJson{{"script", script}}, [this, script](WindowState& w) {
    if (keep_ == Keep::Log) w.scripts.emplace_back(script);
  });
}

ShellResult HeadlessShell::set_owner(std::string_view child, std::string_view parent) {
  // Built by hand rather than through change because two windows must exist. Scripted failures
  // match the child's label, and a missing child is reported before a missing parent.
  Operation op{"set_owner", std::string(child), OrderedJson{{"parent", parent}}, std::nullopt};
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(child);
    if (auto failure = take_failure(op.name, child)) {
      op.error = std::move(failure);
    } else if (it == windows_.end()) {
      op.error = window_not_found_text(child);
    } else if (windows_.find(parent) == windows_.end()) {
      op.error = window_not_found_text(parent);
    } else {
      it->second.owner = std::string(parent);
    }
  }
  return record(std::move(op));
}

// Queries like this one leave no operation record, but a scripted failure can still make them
// fail.
Result<PhysicalPosition, std::string> HeadlessShell::outer_position(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto failure = take_failure("outer_position", label)) return *failure;
  auto it = windows_.find(label);
  if (it == windows_.end()) return window_not_found_text(label);
  return it->second.position;
}

Result<PhysicalSize, std::string> HeadlessShell::outer_size(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto failure = take_failure("outer_size", label)) return *failure;
  auto it = windows_.find(label);
  if (it == windows_.end()) return window_not_found_text(label);
  return it->second.size;
}

Result<double, std::string> HeadlessShell::scale_factor(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto failure = take_failure("scale_factor", label)) return *failure;
  if (windows_.find(label) == windows_.end()) return window_not_found_text(label);
  return 1.0;
}

ShellResult HeadlessShell::set_logical_position(std::string_view label, double x, double y) {
  auto result = change(
      "set_logical_position", label, OrderedJson{{"x", x}, {"y", y}}, [x, y](WindowState& w) {
        // Scale 1.0: physical pixels are logical ones.
        w.position =
            PhysicalPosition{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
      });
  if (result) send_window_event(std::string(label), WindowEvent::Moved);
  return result;
}

void HeadlessShell::set_activation(const Activation& activation) {
  (void)record(Operation{
      "activation", "",
      OrderedJson{{"xdg_token", activation.xdg_token}, {"startup_id", activation.startup_id}},
      std::nullopt});
}

// One handler per label, the later replacing the earlier. The window need not exist yet;
// registering first is how a handler catches the Focused event of the creation.
void HeadlessShell::on_window_event(std::string_view label, WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.insert_or_assign(std::string(label), std::move(handler));
}

ShellResult HeadlessShell::emit(std::string_view event, const OrderedJson& payload) {
  Event sent{std::string(event), payload};
  std::function<void(const Event&)> listener;
  {
    std::lock_guard lock(mutex_);
    // The event name takes the label's place when failures are matched. A failed emit is neither
    // stored nor passed to the listener.
    if (auto failure = take_failure("emit", event)) return *failure;
    if (keep_ == Keep::Log) events_.push_back(sent);
    listener = event_listener_;
  }
  if (listener) listener(sent);
  return {};
}

ShellResult HeadlessShell::create_tray(const TrayDefinition& tray,
                                       std::function<void(TrayEvent)> on_icon,
                                       std::function<void(std::string_view id)> on_menu) {
  OrderedJson menu = OrderedJson::array();
  for (const auto& item : tray.menu)
    menu.push_back(OrderedJson{{"id", item.id}, {"text", item.text}});
  Operation op{"create_tray", tray.id,
               OrderedJson{{"tooltip", tray.tooltip}, {"menu", std::move(menu)}}, std::nullopt};
  {
    std::lock_guard lock(mutex_);
    if (auto failure = take_failure(op.name, tray.id)) {
      op.error = std::move(failure);
    } else if (tray_) {
      // There is one tray at a time: a second is refused whatever its id, and the text names the
      // one already there.
      op.error = fmt::format("a tray icon with the id `{}` already exists", tray_->definition.id);
    } else {
      tray_ = Tray{tray, std::move(on_icon), std::move(on_menu)};
    }
  }
  return record(std::move(op));
}

// The answer tells whether a tray exists, not whether a handler took the click.
bool HeadlessShell::click_tray(TrayEvent event) {
  std::function<void(TrayEvent)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!tray_) return false;
    handler = tray_->on_icon;
  }
  if (handler) handler(event);
  return true;
}

// The id goes to the handler as given, without a look into the tray's menu.
bool HeadlessShell::choose_tray_menu(std::string_view id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!tray_) return false;
    handler = tray_->on_menu;
  }
  if (handler) handler(id);
  return true;
}

void HeadlessShell::request_exit(int code) {
  std::function<void(int)> handler;
  {
    std::lock_guard lock(mutex_);
    // The handler runs before the code is stored, so exit_code() called inside it still gives the
    // earlier value.
    handler = exit_handler_;
  }
  // The exit handler runs first and cannot prevent the exit.
  if (handler) handler(code);
  {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  (void)record(Operation{"exit", "", OrderedJson{{"code", code}}, std::nullopt});
}

void HeadlessShell::on_exit_requested(std::function<void(int code)> handler) {
  std::lock_guard lock(mutex_);
  exit_handler_ = std::move(handler);
}

// Changes the same state as minimize but under its own operation name, so the log tells the two
// apart and a failure scripted for one does not hit the other.
ShellResult HeadlessShell::user_minimize(std::string_view label) {
  return change("user_minimize", label, nullptr, [](WindowState& w) {
    w.minimized = true;
    w.focused = false;
  });
}

void HeadlessShell::fail(std::string operation, std::string error, std::optional<std::string> label,
                         int times) {
  std::lock_guard lock(mutex_);
  // Zero times adds nothing; stored, it would count as endless, since only positive counts run
  // down.
  if (times == 0) return;
  failures_.push_back(
      ScriptedFailure{std::move(operation), std::move(label), std::move(error), times});
}

void HeadlessShell::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::optional<HeadlessShell::WindowState> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<HeadlessShell::Operation> HeadlessShell::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

std::vector<HeadlessShell::Event> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> HeadlessShell::event_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& event : events_) names.push_back(event.name);
  return names;
}

std::optional<TrayDefinition> HeadlessShell::tray() const {
  std::lock_guard lock(mutex_);
  if (!tray_) return std::nullopt;
  return tray_->definition;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Empties the two logs only; windows, handlers, the tray and pending failures stay.
void HeadlessShell::clear_log() {
  std::lock_guard lock(mutex_);
  operations_.clear();
  events_.clear();
}

void HeadlessShell::set_operation_listener(std::function<void(const Operation&)> listener) {
  std::lock_guard lock(mutex_);
  operation_listener_ = std::move(listener);
}

void HeadlessShell::set_event_listener(std::function<void(const Event&)> listener) {
  std::lock_guard lock(mutex_);
  event_listener_ = std::move(listener);
}

}  // namespace velkarune::shell
