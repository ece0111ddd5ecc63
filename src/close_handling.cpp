#include "close_handling.h"
#include "close_handling_internal.h"

#include "core/event_table.h"
#include "core/logging.h"
#include "settings/service.h"
#include "windows/definitions.h"

namespace velkarune {

namespace {

constexpr std::string_view kTarget = log::kRootTarget;

}  // namespace

shell::CloseDecision on_main_window_event(App& app, shell::WindowEvent event) {
  if (event != shell::WindowEvent::CloseRequested) return shell::CloseDecision::Allow;

  if (windows::programmatic_close().exchange(false)) {
    log::debug(kTarget, "main close: programmatic — bypassing close-behavior hook");
    return shell::CloseDecision::Allow;
  }
  if (!settings::read_dismissed_close_dialog(app)) {
    // The dialog tells the player what "to the tray" will do on this desktop.
    (void)app.shell.emit(events::kCloseDialogShow,
                         OrderedJson{{"trayHost", app.shell.tray_host_present()}});
    log::debug(kTarget, "close-dialog: first-time prompt requested");
    return shell::CloseDecision::Prevent;
  }
  if (settings::read_close_behavior(app) == settings::CloseBehavior::Quit) {
    log::debug(kTarget, "close-behavior: quitting via app.exit(0)");
    app.shell.request_exit(0);
    return shell::CloseDecision::Prevent;
  }
  // A failure leaves the window as it was.
  if (auto moved = app.shell.move_to_tray(windows::kMainLabel);
      moved && *moved == shell::Shell::TrayMove::Hidden) {
    log::debug(kTarget, "close-to-tray: main window hidden");
  } else if (moved) {
    log::debug(kTarget, "close-to-tray: no tray host, main window minimized");
  }
  return shell::CloseDecision::Prevent;
}

namespace {

// The close request of a child window: sends its closing event and focuses "main"; the window
// closes.
shell::CloseDecision on_secondary_window_event(App& app, shell::WindowEvent event,
                                               const std::string& closing_event) {
  if (event != shell::WindowEvent::CloseRequested) return shell::CloseDecision::Allow;
  (void)app.shell.emit(closing_event, nullptr);
  if (app.shell.has_window(windows::kMainLabel)) (void)app.shell.focus(windows::kMainLabel);
  return shell::CloseDecision::Allow;
}

}  // namespace

windows::WindowEventHooks close_handling_hooks() {
  windows::WindowEventHooks hooks;
  hooks.on_main = on_main_window_event;
  hooks.on_secondary = on_secondary_window_event;
  return hooks;
}

}  // namespace velkarune
