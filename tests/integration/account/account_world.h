#pragma once
// One run of the launcher's account side, wired as setup_app wires it: the real ApiClient over
// libcurl pointed at the fake service, AuthService with the Secret Service credential store, the
// window routines on the headless shell with a main-window close hook that holds every close
// behind the close dialog unless logout allowed it, and the dispatcher with the account and
// country commands. A second world on the same data folder is the launcher started again.

#include <filesystem>
#include <future>
#include <memory>

#include "api/velkarune.h"
#include "auth/commands.h"
#include "auth/service.h"
#include "auth/storage.h"
#include "config.h"
#include "core/app.h"
#include "core/state_registry.h"
#include "core/store.h"
#include "fake_service.h"
#include "ipc/dispatcher.h"
#include "shell/headless_shell.h"
#include "support/dispatch_call.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"
#include "system/geolocation.h"
#include "windows/definitions.h"
#include "windows/routines.h"

namespace velkarune::testing {

using Reply = testing::CommandReply;

class AccountWorld {
 public:
  // credentials: the Secret Service entry with its usual bound when null.
  AccountWorld(const FakeService& service, std::filesystem::path data_dir,
               std::shared_ptr<auth::CredentialStore> credentials = nullptr)
      : stores_(data_dir),
        runtime_(main_.context(), 2, 2),
        config_(configured(service)),
        app_{state_, stores_, runtime_, shell_, config_},
        dispatcher_(app_) {
    auto http = api::make_curl_http_client(runtime_, {.timeout = std::chrono::seconds(15)});
    api_ = std::make_shared<api::ApiClient>(config_.api_url, config_.default_token, *http);
    auth_ = std::make_shared<auth::AuthService>(api_, credentials ? credentials : auth::make_secret_service_store());
    state_.manage(api_);
    state_.manage(auth_);
    auto hooks = std::make_shared<windows::WindowEventHooks>();
    hooks->on_main = [](App& app, shell::WindowEvent event) {
      if (event != shell::WindowEvent::CloseRequested) return shell::CloseDecision::Allow;
      if (windows::programmatic_close().exchange(false)) return shell::CloseDecision::Allow;
      (void)app.shell.emit("close-dialog:show", nullptr);
      return shell::CloseDecision::Prevent;
    };
    state_.manage(hooks);
    auth::register_commands(dispatcher_);
    system::register_country_commands(dispatcher_);
    main_.run_sync([this] {
      auto login = windows::login_window_definition();
      login.visible = false;  // created hidden at start, as the application context says
      return shell_.create_window(login).ok();
    });
  }
  ~AccountWorld() { runtime_.shutdown(); }

  static constexpr const char* kDefaultToken = "standin0default0token0000000000000000000";

  Reply call(const std::string& name, Json args = Json::object()) {
    return testing::dispatch_call(main_, dispatcher_, name, std::move(args), "login");
  }

  // Dispatches the call and returns at once; the future gets the reply, if one comes.
  std::future<Reply> start(const std::string& name, Json args = Json::object()) {
    return testing::dispatch_start(main_, dispatcher_, name, std::move(args), "login");
  }

  // The exit's shutdown of the runtime; true when no job was left running.
  bool shut_down() { return runtime_.shutdown(); }

  template <class T>
  T run(Task<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    runtime_.spawn([](Task<T> inner, std::promise<T>& out) -> Task<void> {
      out.set_value(co_await std::move(inner));
    }(std::move(task), done));
    return result.get();
  }

  template <class F>
  auto on_main(F fn) {
    return main_.run_sync(std::move(fn));
  }

  App& app() { return app_; }
  shell::HeadlessShell& shell() { return shell_; }
  api::ApiClient& api() { return *api_; }
  auth::AuthService& auth() { return *auth_; }

 private:
  static Config configured(const FakeService& service) {
    Config config = Config::built_in();
    config.api_url = service.rpc_url();
    config.geo_url = service.base_url();
    config.default_token = kDefaultToken;
    return config;
  }

  MainLoopThread main_;
  StateRegistry state_;
  StoreRegistry stores_;
  Runtime runtime_;
  shell::HeadlessShell shell_;
  Config config_;
  App app_;
  ipc::Dispatcher dispatcher_;
  std::shared_ptr<api::ApiClient> api_;
  std::shared_ptr<auth::AuthService> auth_;
};

inline Json login_args(bool remember, std::string auth_code = "") {
  return {{"email", "ada@example.org"}, {"password", "correct horse"}, {"authCode", auth_code},
          {"remember", remember}, {"turnstileToken", "captcha-token"}};
}

}  // namespace velkarune::testing
