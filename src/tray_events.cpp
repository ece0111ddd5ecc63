#include "tray_events.h"

#include "core/logging.h"
#include "window_restore.h"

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

}  // namespace velkarune
