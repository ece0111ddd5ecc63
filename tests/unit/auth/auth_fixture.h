/*
 * Lets account tests run sign-in, sign-out and session restore as plain calls and then look at
 * every side effect from outside. AuthFixture holds one ApiClient and gives the same one to the
 * AuthService, so a token changed by a login is seen through api(). login() and logout() also pass
 * the routines of ShellWindows, which open, show and close real windows of the headless shell. A
 * "login" window exists from the start, while "main" appears only once a routine opens it.
 */
#pragma once
// An App over the fake service with an in-memory credential store and window routines that act on
// the headless shell, for the account bodies.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "auth/service.h"
#include "auth/storage.h"
#include "fake_service.h"
#include "support/app_fixture.h"
#include "support/memory_credential_store.h"

namespace velkarune::auth::testing {

using velkarune::testing::MemoryCredentialStore;

inline constexpr const char* kDefaultToken = "default-token-0000000000000000000000000000";

// Window routines over the headless shell, with a main window whose close handling holds every
// close unless the programmatic flag is set (the close dialog's part).
class ShellWindows {
 public:
  explicit ShellWindows(shell::HeadlessShell& headless) : shell_(headless) {
    // The routines capture `this`, so this object must outlive their use. Its atomic member keeps
    // it from being copied or moved, which would leave them pointing at the old one.
    routines_.open_main_window = [this](App&) -> Result<void> {
      // While "main" exists, opening it again only shows it; the window and its close hook are not
      // made twice.
      if (!shell_.has_window("main")) {
        shell::WindowDefinition main{.label = "main",
                                     .page = "src/windows/main/main.html",
                                     .title = "main",
                                     .size = {1200, 800}};
        if (auto created = shell_.create_window(main); !created)
          return AppError::internal(created.error());
        shell_.on_window_event("main", [this](std::string_view, shell::WindowEvent event) {
          if (event != shell::WindowEvent::CloseRequested) return shell::CloseDecision::Allow;
          // exchange reads and clears the flag in one step, so setting it once lets one close
          // through and the next is held again.
          return programmatic_close_.exchange(false) ? shell::CloseDecision::Allow
                                                     : shell::CloseDecision::Prevent;
        });
      }
      return to_result(shell_.show("main"));
    };
    routines_.open_login_window = [this](App&) { return to_result(shell_.show("login")); };
    routines_.close_login_window = [this](App&) { return to_result(shell_.close("login")); };
    routines_.close_main_window_bypassing_close_handling = [this](App&) -> Result<void> {
      // This return must come before the flag is set: with no window to close, nothing would use
      // the flag up, and it would let a later close by hand pass.
      if (!shell_.has_window("main")) return {};
      // Set before the close is asked for, because the hook reads the flag while handling it.
      programmatic_close_.store(true);
      return to_result(shell_.close("main"));
    };
  }

  const WindowRoutines& routines() const { return routines_; }
  WindowRoutines& routines() { return routines_; }
  std::atomic<bool>& programmatic_close() { return programmatic_close_; }

 private:
  static Result<void> to_result(shell::ShellResult result) {
    if (!result) return AppError::internal(result.error());
    return {};
  }
  shell::HeadlessShell& shell_;
  WindowRoutines routines_;
  std::atomic<bool> programmatic_close_{false};
};

class AuthFixture : public velkarune::testing::AppFixture {
 public:
  AuthFixture() : credentials_(std::make_shared<MemoryCredentialStore>()), windows_(shell()) {
    auto http = api::make_curl_http_client(runtime(), {});
    api_ = std::make_shared<api::ApiClient>(service_.rpc_url(), kDefaultToken, *http);
    auth_ = std::make_shared<AuthService>(api_, credentials_);
    state().manage(auth_);  // for the commands
    on_main([this] {
      (void)shell().create_window({.label = "login",
                                   .page = "src/windows/login/login.html",
                                   .title = "login",
                                   .size = {720, 620}});
      return true;
    });
  }

  velkarune::testing::FakeService& service() { return service_; }
  MemoryCredentialStore& credentials() { return *credentials_; }
  AuthService& auth() { return *auth_; }
  api::ApiClient& api() { return *api_; }
  ShellWindows& windows() { return windows_; }

  Json auth_json() {
    // Empty text reads as an empty object, since parsing it as JSON would fail.
    auto text = velkarune::testing::read_text(data_dir() / "auth.json");
    return text.empty() ? Json::object() : Json::parse(text);
  }

  Result<OrderedJson> login(LoginRequest request) {
    return run(auth::login(auth(), app(), windows_.routines(), std::move(request)));
  }
  Result<void> logout() { return run(auth::logout(auth(), app(), windows_.routines())); }
  Result<std::optional<Session>> restore() { return run(restore_session(auth(), app())); }

 private:
  velkarune::testing::FakeService service_;
  std::shared_ptr<MemoryCredentialStore> credentials_;
  ShellWindows windows_;
  std::shared_ptr<api::ApiClient> api_;
  std::shared_ptr<AuthService> auth_;
};

}  // namespace velkarune::auth::testing
