/*
 * Routes tray clicks, menu choices and host changes to the window routines and the shell, keeping
 * no state of its own.
 */
#include "tray_events.h"

#include "core/logging.h"
#include "window_restore.h"
#include "windows/definitions.h"
#include "windows/routines.h"

namespace velkarune {

namespace {

constexpr std::string_view kTarget = log::kRootTarget;

}  // namespace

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

void on_tray_host_changed(App& app, bool present) {
  if (present) return;
  // Existence is tested before visibility: without a main window, the start into the tray still
  // has to be completed.
  if (!app.shell.has_window(windows::kMainLabel)) {
    bring_up_tray_start_without_host(app);
    return;
  }
  // A visible window can be reached without the tray.
  if (app.shell.is_visible(windows::kMainLabel)) return;
  (void)windows::open_main_window_minimized(app);
  log::info(kTarget, "tray host gone: main window minimized out of the tray");
}

}  // namespace velkarune
