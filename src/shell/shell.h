#pragma once
// What the back end asks of the window facility. Windows are known by their labels; each holds one
// page of the embedded front end. Every operation runs on the main thread (callers on a worker go
// through Runtime::run_on_main). The GTK implementation shows real windows; HeadlessShell records
// operations and events for the harness and the tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/result.h"

namespace velkarune::shell {

// The error text of a failed window operation, in the facility's own words.
using ShellResult = Result<void, std::string>;

// The failure texts that every shell gives, so the pages see the same words from either.
inline std::string window_not_found_text(std::string_view label) {
  return fmt::format("window not found: {}", label);
}
inline std::string window_exists_text(std::string_view label) {
  return fmt::format("a window with the label `{}` already exists", label);
}

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0xff;
  bool operator==(const Rgba&) const = default;
};

struct LogicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct WindowDefinition {
  std::string label;
  std::string page;  // path among the embedded files, "src/windows/main/main.html"
  std::string title;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  bool visible = true;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool decorations = false;  // the pages draw their own title bar
  bool shadow = true;
  bool skip_taskbar = false;
  bool center = true;
  bool focus = true;
  std::optional<Rgba> background;  // window and web view
};

enum class WindowEvent {
  CloseRequested,  // the user or a close request; the handler may veto it
  Destroyed,
  Focused,
  Moved,
  Resized,
};

// Answer of a window event handler; only CloseRequested heeds it.
enum class CloseDecision { Allow, Prevent };

using WindowEventHandler = std::function<CloseDecision(std::string_view label, WindowEvent event)>;

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayDefinition {
  std::string id;  // "main-tray"
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};

// The desktop's permission to bring a window forward, which compositors ask for: an xdg-activation
// token on Wayland (XDG_ACTIVATION_TOKEN, or the tray host's), a startup-notification id on X11
// (DESKTOP_STARTUP_ID, whose "_TIME<n>" part is the user time of the click that caused it).
struct Activation {
  std::string xdg_token;
  std::string startup_id;
  bool empty() const { return xdg_token.empty() && startup_id.empty(); }
  bool operator==(const Activation&) const = default;
};

enum class TrayEvent {
  Activate,           // left click released
  SecondaryActivate,  // middle click
  Other,
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Creates a window from its definition; fails when the label exists already.
  virtual ShellResult create_window(const WindowDefinition& definition) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Whether the window is shown (a minimized window is shown); false for an unknown label.
  virtual bool is_visible(std::string_view label) const = 0;

  virtual ShellResult show(std::string_view label) = 0;
  virtual ShellResult hide(std::string_view label) = 0;
  virtual ShellResult focus(std::string_view label) = 0;
  virtual ShellResult unminimize(std::string_view label) = 0;
  virtual ShellResult minimize(std::string_view label) = 0;
  // A close request, as if the user closed the window: the handler runs and may prevent it.
  virtual ShellResult close(std::string_view label) = 0;
  // Runs a script in the window's page (the window routines reload with it).
  virtual ShellResult eval(std::string_view label, std::string_view script) = 0;
  // Makes parent the owner of child: the child stays above it and goes with it.
  virtual ShellResult set_owner(std::string_view child, std::string_view parent) = 0;

  virtual Result<PhysicalPosition, std::string> outer_position(std::string_view label) const = 0;
  virtual Result<PhysicalSize, std::string> outer_size(std::string_view label) const = 0;
  virtual Result<double, std::string> scale_factor(std::string_view label) const = 0;
  virtual ShellResult set_logical_position(std::string_view label, double x, double y) = 0;

  // Hands the shell the desktop's permission for the window brought forward next (by focus, or by
  // showing a new window); it is used once. Where windows come forward without one (X11 window
  // managers), an empty one changes nothing.
  virtual void set_activation(const Activation& activation) = 0;

  // The handler receives every event of that window; one handler per window, replaced on a
  // second call.
  virtual void on_window_event(std::string_view label, WindowEventHandler handler) = 0;

  // Sends an event to every page.
  virtual ShellResult emit(std::string_view event, const OrderedJson& payload) = 0;

  virtual ShellResult create_tray(const TrayDefinition& tray,
                                  std::function<void(TrayEvent)> on_icon,
                                  std::function<void(std::string_view id)> on_menu) = 0;

  // Asks the event loop to exit with the code; the exit handler runs first and cannot prevent it.
  virtual void request_exit(int code) = 0;
  virtual void on_exit_requested(std::function<void(int code)> handler) = 0;

  // Whether a tray host (a StatusNotifierWatcher) shows the tray icon now. Without one, a window
  // hidden "to the tray" could not be brought back by the player.
  bool tray_host_present() const { return tray_host_present_; }
  // Whether the tray facility has answered yet; until then there is no host.
  bool tray_host_known() const { return tray_host_known_; }
  // "To the tray": hides the window while a tray host shows the icon; without one (stock GNOME,
  // any session without a StatusNotifierWatcher) minimizes it instead, so the dock, taskbar or
  // overview still brings it back. Answers what was done, or the failed operation's text.
  enum class TrayMove { Hidden, Minimized };
  Result<TrayMove, std::string> move_to_tray(std::string_view label) {
    const bool hide_it = tray_host_present_;
    auto done = hide_it ? hide(label) : minimize(label);
    if (!done) return Failure{std::move(done).error()};
    return hide_it ? TrayMove::Hidden : TrayMove::Minimized;
  }
  // The handler runs on the main thread with the first answer, then each time a tray host appears
  // or goes.
  void on_tray_host_changed(std::function<void(bool present)> handler) {
    tray_host_handler_ = std::move(handler);
  }
  // Told by the tray facility (by a test for the headless shell), on the main thread.
  void set_tray_host_present(bool present) {
    if (tray_host_known_ && present == tray_host_present_) return;
    tray_host_known_ = true;
    tray_host_present_ = present;
    if (tray_host_handler_) tray_host_handler_(present);
  }

 private:
  bool tray_host_present_ = false;
  bool tray_host_known_ = false;
  std::function<void(bool present)> tray_host_handler_;
};

}  // namespace velkarune::shell
