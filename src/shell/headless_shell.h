#pragma once
// A window facility without a screen: windows live in memory, and every operation and every sent
// event is recorded in order, so the harness and the tests can assert what the back end asked of
// the shell. It behaves like the real one where the back end can tell: labels are unique, a close
// request runs the window's handler (which may prevent it), destroying a window destroys the
// windows it owns, focus moves between windows, the scale factor is 1.0 (logical = physical).
//
// Tests script failures of chosen operations with fail(); user_close() and the tray helpers play
// the user's part. Listeners see each operation and event as it happens (the harness prints them).
// Like the real shell it is used on the main thread; the log accessors may be read from any thread.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace velkarune::shell {

class HeadlessShell : public Shell {
 public:
  // Where created windows are centred when their definition asks for it.
  static constexpr int kScreenWidth = 1920;
  static constexpr int kScreenHeight = 1080;

  struct WindowState {
    WindowDefinition definition;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    std::optional<std::string> owner;
    PhysicalPosition position;
    PhysicalSize size;
    std::vector<std::string> scripts;  // every eval, in order (none kept with Keep::Nothing)
  };

  // One recorded operation: its name ("create_window", "show", "hide", "focus", "unminimize",
  // "minimize", "close", "destroyed", "eval", "set_owner", "set_logical_position", "activation",
  // "create_tray", "exit", "user_close", "user_minimize"), the window label (the tray id for
  // "create_tray", empty for "exit" and "activation"), details (the script, the parent, the
  // position, the activation's token and startup id, the exit code) and the error text of a
  // failed operation. A close request that went through is followed by "destroyed"; one that the
  // handler prevented is not.
  struct Operation {
    std::string name;
    std::string label;
    OrderedJson detail;
    std::optional<std::string> error;
  };

  struct Event {
    std::string name;
    OrderedJson payload;
  };

  struct Tray {
    TrayDefinition definition;
    std::function<void(TrayEvent)> on_icon;
    std::function<void(std::string_view id)> on_menu;
  };

  // What the shell keeps of what it was asked: everything for the inspection below (the tests),
  // or nothing beyond the windows' state, for a shell whose listeners write each operation and
  // event out as it happens (the harness), so a long run holds no record it has already written.
  enum class Keep { Log, Nothing };

  // A desktop with a tray host, unless a test says otherwise (set_tray_host_present).
  explicit HeadlessShell(Keep keep = Keep::Log) : keep_(keep) { set_tray_host_present(true); }

  // Shell
  ShellResult create_window(const WindowDefinition& definition) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  bool is_visible(std::string_view label) const override;
  ShellResult show(std::string_view label) override;
  ShellResult hide(std::string_view label) override;
  ShellResult focus(std::string_view label) override;
  ShellResult unminimize(std::string_view label) override;
  ShellResult minimize(std::string_view label) override;
  ShellResult close(std::string_view label) override;
  ShellResult eval(std::string_view label, std::string_view script) override;
  ShellResult set_owner(std::string_view child, std::string_view parent) override;
  Result<PhysicalPosition, std::string> outer_position(std::string_view label) const override;
  Result<PhysicalSize, std::string> outer_size(std::string_view label) const override;
  Result<double, std::string> scale_factor(std::string_view label) const override;
  ShellResult set_logical_position(std::string_view label, double x, double y) override;
  void set_activation(const Activation& activation) override;
  void on_window_event(std::string_view label, WindowEventHandler handler) override;
  ShellResult emit(std::string_view event, const OrderedJson& payload) override;
  ShellResult create_tray(const TrayDefinition& tray, std::function<void(TrayEvent)> on_icon,
                          std::function<void(std::string_view id)> on_menu) override;
  void request_exit(int code) override;
  void on_exit_requested(std::function<void(int code)> handler) override;

  // Makes the named operation fail with the error text: for every label, or only for label; the
  // next times calls, or every call when times is negative. Operation names are those of
  // Operation, plus "emit" and the queries "outer_position", "outer_size" and "scale_factor".
  void fail(std::string operation, std::string error,
            std::optional<std::string> label = std::nullopt, int times = -1);
  void clear_failures();

  // The user closes the window (its close button): as close(), recorded as "user_close".
  ShellResult user_close(std::string_view label);
  // The user minimizes the window.
  ShellResult user_minimize(std::string_view label);
  // The user clicks the tray icon or chooses a menu entry; false without a tray.
  bool click_tray(TrayEvent event);
  bool choose_tray_menu(std::string_view id);

  // Inspection.
  std::optional<WindowState> window(std::string_view label) const;
  std::vector<Operation> operations() const;
  std::vector<Event> events() const;
  // Names of the recorded events, in order.
  std::vector<std::string> event_names() const;
  std::optional<TrayDefinition> tray() const;
  // The code of the last request_exit, none before one.
  std::optional<int> exit_code() const;
  void clear_log();

  // Called after each operation and event is recorded (outside the shell's lock).
  void set_operation_listener(std::function<void(const Operation&)> listener);
  void set_event_listener(std::function<void(const Event&)> listener);

 private:
  struct ScriptedFailure {
    std::string operation;
    std::optional<std::string> label;
    std::string error;
    int remaining;  // negative: unlimited
  };

  // A scripted failure for that operation and label, consumed once; under the lock.
  std::optional<std::string> take_failure(std::string_view operation, std::string_view label) const;
  ShellResult record(Operation operation);
  // Runs a close request; user says whether the user asked for it.
  ShellResult request_close(std::string_view label, bool user);
  // Removes the window and the windows it owns, sending Destroyed to each.
  void destroy(const std::string& label);
  // Changes one window's state under the lock; fails for an unknown label or a scripted failure.
  template <class Change>
  ShellResult change(std::string_view operation, std::string_view label, OrderedJson detail,
                     Change fn);
  void send_window_event(const std::string& label, WindowEvent event);
  CloseDecision ask_handler(const std::string& label, WindowEvent event);

  const Keep keep_;
  mutable std::mutex mutex_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::map<std::string, WindowEventHandler, std::less<>> handlers_;
  std::vector<Operation> operations_;
  std::vector<Event> events_;
  mutable std::vector<ScriptedFailure> failures_;
  std::optional<Tray> tray_;
  std::function<void(int)> exit_handler_;
  std::optional<int> exit_code_;
  std::function<void(const Operation&)> operation_listener_;
  std::function<void(const Event&)> event_listener_;
};

}  // namespace velkarune::shell
