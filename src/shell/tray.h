#pragma once
// The tray icon: an org.kde.StatusNotifierItem on the session bus with a com.canonical.dbusmenu
// menu, over GDBus. It registers with org.kde.StatusNotifierWatcher when one is present (and again
// whenever a watcher appears); without one the item stays exported and a WARN is logged. D-Bus
// calls are served on the GLib main context that is the thread default when create() runs, so the
// callbacks run there (the main thread in the launcher). Whether a watcher (the desktop's tray
// host) is on the bus is known at every moment and reported as it changes: without one nobody shows
// the icon, and a window hidden "to the tray" would be out of the player's reach.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/app_context.h"
#include "shell/shell.h"

typedef struct _GDBusConnection GDBusConnection;

namespace velkarune::shell {

class StatusNotifierTray {
 public:
  using IconHandler = std::function<void(TrayEvent)>;
  using MenuHandler = std::function<void(std::string_view id)>;
  using HostHandler = std::function<void(bool present)>;

  // connection: the bus to use; null means the session bus.
  static Result<std::unique_ptr<StatusNotifierTray>, std::string> create(
      const TrayDefinition& definition, const WindowIcon& icon, IconHandler on_icon,
      MenuHandler on_menu, GDBusConnection* connection = nullptr);

  // Whether a StatusNotifierWatcher owns its name on the bus now. False until the bus has answered
  // the first time (a start without a host must not hide a window into nothing).
  bool host_present() const;
  // Called on the main context with the bus's first answer, then each time a watcher appears or
  // goes.
  void on_host_changed(HostHandler handler);

  ~StatusNotifierTray();  // destroy()
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  // Unexports the item and the menu and releases the bus name; safe to call twice.
  void destroy();

  // The activation token the host handed over (ProvideXdgActivationToken) for the click being
  // handled, once; empty when it gave none.
  std::string take_activation_token();

  // The bus name the item owns ("org.kde.StatusNotifierItem-<pid>-<n>").
  const std::string& bus_name() const;
  static constexpr std::string_view kItemPath = "/StatusNotifierItem";
  static constexpr std::string_view kMenuPath = "/MenuBar";

  struct State;

 private:
  explicit StatusNotifierTray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velkarune::shell
