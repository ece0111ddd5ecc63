#pragma once
// The window operations the account commands need: login swaps the login window for the main
// window, logout does the reverse. The window module owns them; the account bodies take them as a
// table so they can be driven without the launcher's windows. Every routine runs on the main
// thread.

#include <functional>

#include "core/app.h"
#include "core/result.h"

namespace velkarune::auth {

struct WindowRoutines {
  std::function<Result<void>(App&)> open_main_window;
  std::function<Result<void>(App&)> open_login_window;
  std::function<Result<void>(App&)> close_login_window;
  // Closes "main" past its close handling (no close dialog); nothing when it does not exist.
  std::function<Result<void>(App&)> close_main_window_bypassing_close_handling;
};

// The launcher's own routines (src/windows/routines.h).
WindowRoutines launcher_window_routines();

}  // namespace velkarune::auth
