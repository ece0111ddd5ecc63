/*
 * Opens, closes, reloads and re-parents the launcher's windows by label through the shell. The
 * open routines reuse a window that exists and create it otherwise; the close routines treat a
 * missing window as success. Returned shell errors pass through window_error, so callers see one
 * form of error. Close handling comes from WindowEventHooks, looked up in the state registry when
 * a handler is attached, so the hooks have to be registered before that.
 */
#include "windows/routines.h"
#include "windows/routines_internal.h"

#include <fmt/format.h>

#include "core/logging.h"
#include "core/state_registry.h"
#include "windows/definitions.h"

namespace velkarune::windows {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::windows";

Result<void> checked(const shell::ShellResult& result) {
  if (!result) return window_error(result.error());
  return {};
}

// A failed show ends the routine, so focus is not requested for a window that may still be hidden.
Result<void> show_then_focus(App& app, std::string_view label) {
  if (auto shown = checked(app.shell.show(label)); !shown) return shown;
  return checked(app.shell.focus(label));
}

Result<void> close_if_present(App& app, std::string_view label) {
  if (!app.shell.has_window(label)) return {};
  return checked(app.shell.close(label));
}

}  // namespace

AppError window_error(const std::string& text) {
  return AppError::internal(fmt::format("window shell: {}", text));
}

// A function-local static, so the routine that raises the flag and the handler that lowers it
// share one instance.
std::atomic<bool>& programmatic_close() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {

Result<void> create_main_window(App& app, const shell::WindowDefinition& definition) {
  if (auto created = checked(app.shell.create_window(definition)); !created) return created;
  // Both the registration and the function inside it are tested, as calling an empty std::function
  // throws. The handler captures hooks by value but app by reference, so app has to outlive the
  // handler.
  if (auto hooks = app.state.get<WindowEventHooks>(); hooks && hooks->on_main) {
    app.shell.on_window_event(kMainLabel,
                              [&app, hooks](std::string_view, shell::WindowEvent event) {
                                return hooks->on_main(app, event);
                              });
  }
  return {};
}

}  // namespace

Result<void> open_main_window(App& app) {
  if (app.shell.has_window(kMainLabel)) return show_then_focus(app, kMainLabel);
  return create_main_window(app, main_window_definition());
}

Result<void> open_main_window_minimized(App& app) {
  if (!app.shell.has_window(kMainLabel)) {
    auto definition = main_window_definition();
    definition.visible = false;
    if (auto created = create_main_window(app, definition); !created) return created;
  }
  // Minimized before it is shown, so it never flashes onto the screen; shown even where the
  // minimize fails, as the point is that the player can reach it.
  (void)app.shell.minimize(kMainLabel);
  return checked(app.shell.show(kMainLabel));
}

Result<void> open_login_window(App& app) {
  if (app.shell.has_window(kLoginLabel)) return show_then_focus(app, kLoginLabel);
  if (auto created = checked(app.shell.create_window(login_window_definition())); !created)
    return created;
  return checked(app.shell.focus(kLoginLabel));
}

Result<void> close_main_window(App& app) { return close_if_present(app, kMainLabel); }
Result<void> close_login_window(App& app) { return close_if_present(app, kLoginLabel); }
Result<void> close_splash_window(App& app) { return close_if_present(app, kSplashLabel); }
Result<void> close_locate_window(App& app) { return close_if_present(app, kLocateLabel); }
Result<void> close_install_window(App& app) { return close_if_present(app, kInstallLabel); }

Result<void> close_settings_window(App& app) {
  (void)close_if_present(app, kSettingsLabel);
  return {};
}

Result<void> close_main_window_bypassing_close_handling(App& app) {
  if (!app.shell.has_window(kMainLabel)) return {};
  // Raised before the request, so the flag is already up if the close handler runs during the
  // close call. On success it is left up for the handler to take down.
  programmatic_close().store(true);
  auto closed = checked(app.shell.close(kMainLabel));
  // A request that never reached the handler must not let a later manual close through.
  if (!closed) programmatic_close().store(false);
  return closed;
}

Result<void> reload_window(App& app, std::string_view label) {
  return checked(app.shell.eval(label, "window.location.reload();"));
}

void set_owner(App& app, std::string_view child, std::string_view parent) {
  // Each window is looked up first, so the log says which of the two is missing.
  if (!app.shell.has_window(parent)) {
    log::warn(kTarget,
              fmt::format("set_owner: parent.hwnd() failed: window not found: {}", parent));
    return;
  }
  if (!app.shell.has_window(child)) {
    log::warn(kTarget, fmt::format("set_owner: child.hwnd() failed: window not found: {}", child));
    return;
  }
  if (auto owned = app.shell.set_owner(child, parent); !owned) {
    log::warn(kTarget, fmt::format("set_owner: {}", owned.error()));
  }
}

void attach_secondary_hook(App& app, std::string_view label, std::string closing_event) {
  auto hooks = app.state.get<WindowEventHooks>();
  if (!hooks || !hooks->on_secondary) return;
  // The event name is moved into the handler, which needs it for later events, after this call has
  // ended.
  app.shell.on_window_event(label, [&app, hooks, closing_event = std::move(closing_event)](
                                       std::string_view, shell::WindowEvent event) {
    return hooks->on_secondary(app, event, closing_event);
  });
}

}  // namespace velkarune::windows
