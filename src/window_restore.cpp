/*
 * Brings a launcher window back into view in three situations: a second start of the program, a
 * restore of "main", and a start into a tray that has no host. Existing windows are shown,
 * unminimized and focused; when "main" has to be opened and that fails, the login window is the
 * fallback.
 */
#include "window_restore.h"

#include <fmt/format.h>

#include "core/logging.h"
#include "core/state_registry.h"
#include "windows/definitions.h"
#include "windows/routines.h"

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

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&,
                        const shell::Activation& activation) {
  for (auto label : {windows::kMainLabel, windows::kLoginLabel, windows::kSplashLabel}) {
    if (app.shell.has_window(label)) {
      // The activation is handed over first, so it is in place when the window is shown and
      // focused.
      app.shell.set_activation(activation);
      bring_to_front(app, label);
      return;
    }
  }
}

void restore_main_window(App& app) {
  // An existing window is handled here because open_main_window only shows and focuses it, without
  // an unminimize.
  if (app.shell.has_window(windows::kMainLabel)) {
    bring_to_front(app, windows::kMainLabel);
    return;
  }
  if (auto opened = windows::open_main_window(app); !opened) {
    log::warn(kTarget, fmt::format("restore_main_window: open_main_window failed: {}",
                                   app_error_display(opened.error())));
    (void)windows::open_login_window(app);
  }
}

void bring_up_tray_start_without_host(App& app) {
  auto started = app.state.get<StartedIntoTray>();
  if (!started || !started->restored) return;
  if (!app.shell.tray_host_known() || app.shell.tray_host_present()) return;
  // The start makes "login" and the child windows hidden; only a shown one is in reach.
  for (auto label : {windows::kMainLabel, windows::kLoginLabel, windows::kSplashLabel}) {
    if (app.shell.is_visible(label)) return;
  }
  // A hidden "main" that already exists is reused and minimized, not created a second time.
  if (auto opened = windows::open_main_window_minimized(app); !opened) {
    log::warn(kTarget, fmt::format("started into the tray: open_main_window failed: {}",
                                   app_error_display(opened.error())));
    (void)windows::open_login_window(app);
    return;
  }
  log::info(kTarget, "no tray host: started into the tray, main window minimized");
}

}  // namespace velkarune
