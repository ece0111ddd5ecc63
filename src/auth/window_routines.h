#pragma once
// The window operations the account commands need: login swaps the login window for the main
// window, logout does the reverse. The window module owns them; the account module reaches them
// only through this table, filled in where the commands are registered. Every routine runs on the
// main thread.

#include <atomic>
#include <functional>

#include "core/app.h"
#include "core/result.h"

namespace velkarune::auth {

struct WindowRoutines {
  std::function<Result<void>(App&)> open_main_window;
  std::function<Result<void>(App&)> open_login_window;
  std::function<Result<void>(App&)> close_login_window;
  std::function<Result<void>(App&)> close_main_window;
  // The process-wide flag that lets a close made by logout pass the main window's close handling.
  std::function<std::atomic<bool>&()> programmatic_close;
};

}  // namespace velkarune::auth
