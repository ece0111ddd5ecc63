#include "boot.h"
#include "boot_internal.h"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "auth/service.h"
#include "auth/storage.h"
#include "build_values.h"
#include "core/logging.h"
#include "core/state_registry.h"
#include "ipc/dispatcher.h"
#include "windows/routines.h"

namespace velkarune::boot {

namespace {

// The boot flow's lines keep the window commands' target, where the pages' other window calls log.
constexpr std::string_view kTarget = "velkarune_launcher_lib::windows::commands";

// Runs a window routine on the main thread.
Task<Result<void>> on_main(App& app, Result<void> (*routine)(App&)) {
  co_return co_await app.runtime.run_on_main([&app, &routine] { return routine(app); });
}

// Test builds: a test that looks at the start windows names a file in VELKARUNE_TEST_SPLASH_GATE,
// and the hand-over waits until that file exists, so the windows stay as the start made them for
// as long as the test needs.
Task<void> wait_for_test_gate() {
#if VELKARUNE_TEST_HOOKS
  const char* gate = std::getenv("VELKARUNE_TEST_SPLASH_GATE");
  if (!gate || !*gate) co_return;
  log::warn(kTarget, "splash_done: held until the test's gate file exists",
            {log::field("gate", gate)});
  std::error_code unreadable;
  while (!std::filesystem::exists(gate, unreadable))
    co_await Runtime::sleep(std::chrono::milliseconds(20));
#endif
  co_return;
}

}  // namespace

Task<Result<void>> splash_done(App& app) {
  co_await wait_for_test_gate();
  auto auth = co_await wait_for_state<auth::AuthService>(app.state);
  if (!auth) co_return auth.error();

  auto restored_session = co_await auth::restore_session(**auth, app);
  // A failed restore counts as not restored; its error is dropped here.
  const bool restored = restored_session.ok() && restored_session->has_value();
  log::info(kTarget, "splash_done: session restore", {log::field("restored", restored)});

  if (restored) {
    if (auto opened = co_await on_main(app, windows::open_main_window); !opened) {
      log::error(kTarget, fmt::format("splash_done: failed to open main window: {}",
                                      app_error_display(opened.error())));
    }
    if (auto closed = co_await on_main(app, windows::close_login_window); !closed) {
      log::warn(kTarget, fmt::format("splash_done: failed to destroy login window: {}",
                                     app_error_display(closed.error())));
    }
  } else if (auto shown = co_await on_main(app, windows::open_login_window); !shown) {
    log::error(kTarget, fmt::format("splash_done: failed to show login window: {}",
                                    app_error_display(shown.error())));
  }

  (void)co_await on_main(app, windows::close_locate_window);
  (void)co_await on_main(app, windows::close_install_window);
  (void)co_await on_main(app, windows::close_settings_window);
  co_return co_await on_main(app, windows::close_splash_window);
}

void register_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_task_body("splash_done", [](ipc::CommandContext ctx) -> Task<ipc::CommandResult> {
    auto done = co_await splash_done(*ctx.app);
    if (!done) co_return done.error();
    co_return OrderedJson(nullptr);
  });
}

}  // namespace velkarune::boot
