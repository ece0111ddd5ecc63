#pragma once
// One run of the launcher's account side, wired as setup_app wires it: the real ApiClient over
// libcurl pointed at the fake service, AuthService with the Secret Service credential store, the
// window routines on the headless shell with a main-window close hook that holds every close
// behind the close dialog unless logout allowed it, and the dispatcher with the account and
// country commands. A second world on the same data folder is the launcher started again.

#include <filesystem>
#include <memory>

#include "api/velkarune.h"
#include "auth/commands.h"
#include "auth/service.h"
#include "auth/storage.h"
#include "fake_service.h"
#include "support/app_fixture.h"
#include "system/geolocation.h"
#include "windows/definitions.h"
#include "windows/routines.h"

namespace velkarune::testing {

using Reply = testing::CommandReply;

class AccountWorld : public CommandFixture {
 public:
  // credentials: the Secret Service entry with its usual bound when null.
  AccountWorld(const FakeService& service, std::filesystem::path data_dir,
               std::shared_ptr<auth::CredentialStore> credentials = nullptr)
      : CommandFixture({.data_dir = std::move(data_dir)}, "login") {
    config().api_url = service.rpc_url();
    config().geo_url = service.base_url();
    config().default_token = kDefaultToken;
    auto http = api::make_curl_http_client(runtime(), {.timeout = std::chrono::seconds(15)});
    api_ = std::make_shared<api::ApiClient>(config().api_url, config().default_token, *http);
    auth_ = std::make_shared<auth::AuthService>(
        api_, credentials ? credentials : auth::make_secret_service_store());
    state().manage(api_);
    state().manage(auth_);
    auto hooks = std::make_shared<windows::WindowEventHooks>();
    hooks->on_main = [](App& app, shell::WindowEvent event) {
      if (event != shell::WindowEvent::CloseRequested) return shell::CloseDecision::Allow;
      if (windows::programmatic_close().exchange(false)) return shell::CloseDecision::Allow;
      (void)app.shell.emit(events::kCloseDialogShow, OrderedJson{{"trayHost", true}});
      return shell::CloseDecision::Prevent;
    };
    state().manage(hooks);
    auth::register_commands(dispatcher());
    system::register_country_commands(dispatcher());
    on_main([this] {
      auto login = windows::login_window_definition();
      login.visible = false;  // created hidden at start, as the application context says
      return shell().create_window(login).ok();
    });
  }

  ~AccountWorld() { runtime().shutdown(); }

  static constexpr const char* kDefaultToken = "standin0default0token0000000000000000000";

  // The exit's shutdown of the runtime; true when no job was left running.
  bool shut_down() { return runtime().shutdown(); }

  api::ApiClient& api() { return *api_; }
  auth::AuthService& auth() { return *auth_; }

 private:
  std::shared_ptr<api::ApiClient> api_;
  std::shared_ptr<auth::AuthService> auth_;
};

inline Json login_args(bool remember, std::string auth_code = "") {
  return {{"email", "ada@example.org"},
          {"password", "correct horse"},
          {"authCode", auth_code},
          {"remember", remember},
          {"turnstileToken", "captcha-token"}};
}

}  // namespace velkarune::testing
