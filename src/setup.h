#pragma once
// setup_app: the set-up hook that run (lib.cpp, create_start_windows_and_set_up) calls once on the
// main thread when the event loop is ready and the start windows exist (splash visible; login,
// locate, install and settings hidden). It resolves the user-interface locale, builds the tray,
// the configuration, the HTTP client and the shared state objects in their fixed order, hooks the
// closing of the child windows, starts the country lookup and, when started at login with
// "--minimized" while auto_start_minimized is on, closes the splash window and restores the
// session in the background without showing a window.
// Otherwise the splash page drives the rest of the start (boot.h).

#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "core/runtime.h"
#include "settings/system_locale.h"

namespace velkarune::api {
class HttpClient;
}
namespace velkarune::auth {
class AuthService;
class CredentialStore;
}  // namespace velkarune::auth
namespace velkarune::platform {
class Autostart;
}

namespace velkarune {

inline constexpr const char* kMinimizedArgument = "--minimized";

// What the process hands to the set-up; the empty members take the real facilities.
struct SetupOptions {
  // The process arguments, scanned in order for "--minimized".
  std::vector<std::string> args;
  // Where the session's language is read; the process environment when empty.
  settings::EnvLookup environment;
  // The service API's HTTP client; the libcurl client with its 15-second limit when null.
  std::shared_ptr<api::HttpClient> http;
  // Where a remembered session token lives; the Secret Service when null.
  std::shared_ptr<auth::CredentialStore> credentials;
  // The start-at-login registration; the XDG autostart entry of this executable when null. Kept
  // only when start-up has not registered one already.
  std::shared_ptr<platform::Autostart> autostart;
};

// A failure is fatal to the start (tray or HTTP client could not be built).
Result<void> setup_app(App& app, SetupOptions options);

}  // namespace velkarune
