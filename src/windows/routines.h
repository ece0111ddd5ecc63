#pragma once
// Every routine that opens, shows, closes, reloads or re-parents the launcher's windows. They run
// on the main thread (callers on a worker go through Runtime::run_on_main). A failed window
// operation answers Internal "window shell: <the facility's text>", except where a routine says
// the failure is ignored.
//
// The close handling of "main" and of the child windows lives with the application set-up, which
// registers WindowEventHooks; the routines attach those hooks to the windows they create. Without
// registered hooks a created window gets no handler.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/result.h"
#include "shell/shell.h"

namespace velkarune::windows {

struct WindowEventHooks {
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::windows::routines::WindowEventHooks";

  // For each event of "main".
  std::function<shell::CloseDecision(App&, shell::WindowEvent)> on_main;
  // For each event of a child window; closing_event is "locate:closed", "install:closed" or
  // "settings:closed".
  std::function<shell::CloseDecision(App&, shell::WindowEvent, const std::string& closing_event)>
      on_secondary;
};

// Internal "window shell: {text}".
AppError window_error(const std::string& text);

// Shows and focuses "main", or creates it (1200 x 800, visible) with the main-window hook.
Result<void> open_main_window(App& app);
// Creates "main" where missing (hidden) and shows it minimized, in the taskbar or dock but not in
// front; a failed minimize still shows it.
Result<void> open_main_window_minimized(App& app);
// Shows and focuses "login", or creates it visible and focuses it.
Result<void> open_login_window(App& app);

// A close request (as if the user closed the window, so its hook runs); success when the window
// does not exist.
Result<void> close_login_window(App& app);
Result<void> close_splash_window(App& app);
Result<void> close_locate_window(App& app);
Result<void> close_install_window(App& app);
// As the others, but a failed close request is ignored: never fails.
Result<void> close_settings_window(App& app);

// Closes "main" past its close handling (no dialog, no hiding): sets programmatic_close and sends
// the close request. The flag is set only when "main" exists and is cleared again when the request
// fails, so it can never leak onto a later manual close.
Result<void> close_main_window_bypassing_close_handling(App& app);

// Runs "window.location.reload();" in the window's page.
Result<void> reload_window(App& app, std::string_view label);

// Makes parent the owner of child. Failures are logged (WARN) and otherwise ignored.
void set_owner(App& app, std::string_view child, std::string_view parent);

// Attaches the child-window hook with its closing event to an existing window.
void attach_secondary_hook(App& app, std::string_view label, std::string closing_event);

// Set by logout just before it closes "main"; the next close request of "main" swaps it back to
// false and passes.
std::atomic<bool>& programmatic_close();

}  // namespace velkarune::windows
