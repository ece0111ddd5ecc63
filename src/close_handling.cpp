#include "close_handling.h"

#include <fmt/format.h>

#include "core/logging.h"
#include "settings/service.h"
#include "windows/definitions.h"

namespace velkarune {

namespace {

constexpr std::string_view kTarget = log::kRootTarget;

// Each step's failure is ignored: the window simply stays as it was.
void bring_to_front(App& app, std::string_view label) {
  (void)app.shell.show(label);
  (void)app.shell.unminimize(label);
  (void)app.shell.focus(label);
}

}  // namespace

shell::CloseDecision on_main_window_event(App& app, shell::WindowEvent event) {
  if (event != shell::WindowEvent::CloseRequested) return shell::CloseDecision::Allow;

  if (windows::programmatic_close().exchange(false)) {
    log::debug(kTarget, "main close: programmatic — bypassing close-behavior hook");
    return shell::CloseDecision::Allow;
  }
  if (!settings::read_dismissed_close_dialog(app)) {
    (void)app.shell.emit("close-dialog:show", nullptr);
    log::debug(kTarget, "close-dialog: first-time prompt requested");
    return shell::CloseDecision::Prevent;
  }
  if (settings::read_close_behavior(app) == settings::CloseBehavior::Quit) {
    log::debug(kTarget, "close-behavior: quitting via app.exit(0)");
    app.shell.request_exit(0);
    return shell::CloseDecision::Prevent;
  }
  (void)app.shell.hide(windows::kMainLabel);
  log::debug(kTarget, "close-to-tray: main window hidden");
  return shell::CloseDecision::Prevent;
}

shell::CloseDecision on_secondary_window_event(App& app, shell::WindowEvent event, const std::string& closing_event) {
  if (event != shell::WindowEvent::CloseRequested) return shell::CloseDecision::Allow;
  (void)app.shell.emit(closing_event, nullptr);
  if (app.shell.has_window(windows::kMainLabel)) (void)app.shell.focus(windows::kMainLabel);
  return shell::CloseDecision::Allow;
}

void on_tray_icon_event(App& app, shell::TrayEvent event) {
  if (event == shell::TrayEvent::Activate) restore_main_window(app);
}

void on_tray_menu_event(App& app, std::string_view id) {
  if (id == "show") {
    restore_main_window(app);
  } else if (id == "quit") {
    log::info(kTarget, "quit requested from tray");
    app.shell.request_exit(0);
  }
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
  for (auto label : {windows::kMainLabel, windows::kLoginLabel, windows::kSplashLabel}) {
    if (app.shell.has_window(label)) {
      bring_to_front(app, label);
      return;
    }
  }
}

void restore_main_window(App& app) {
  if (app.shell.has_window(windows::kMainLabel)) {
    bring_to_front(app, windows::kMainLabel);
    return;
  }
  if (auto opened = windows::open_main_window(app); !opened) {
    log::warn(kTarget,
              fmt::format("restore_main_window: open_main_window failed: {}", app_error_display(opened.error())));
    (void)windows::open_login_window(app);
  }
}

windows::WindowEventHooks close_handling_hooks() {
  windows::WindowEventHooks hooks;
  hooks.on_main = on_main_window_event;
  hooks.on_secondary = on_secondary_window_event;
  return hooks;
}

}  // namespace velkarune
