#pragma once
// The App as the launcher's start leaves it for the set-up: start windows created, the service
// API and the geolocation endpoint on a fake service at 127.0.0.1, a remembered session token in
// an in-memory credential store, and a scripted start-at-login registration.

#include <chrono>
#include <thread>

#include "auth/service.h"
#include "auth/storage_internal.h"
#include "fake_service.h"
#include "setup.h"
#include "support/app_fixture.h"
#include "support/eventually.h"
#include "support/fake_autostart.h"
#include "support/memory_credential_store.h"
#include "system/geolocation_internal.h"

namespace velkarune::testing {

class SetupFixture {
 public:
  SetupFixture() {
    fx.config().api_url = service.rpc_url();
    fx.config().geo_url = service.base_url();
    fx.config().default_token = "default-token-never-logged-0123456789ab";
    fx.create_startup_windows();
  }

  // A player who chose to stay signed in, with a token the fake service accepts.
  void remember_session() {
    ASSERT_TRUE(auth::write_auth_store(fx.app(), std::string("player@example.com"), 0, true).ok());
    ASSERT_TRUE(credentials->set_secret("standin-00000001").ok());
  }

  Result<void> setup(std::vector<std::string> args = {"velkarune-launcher"},
                     std::map<std::string, std::string> env = {}) {
    SetupOptions options;
    options.args = std::move(args);
    options.environment = [env = std::move(env)](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    options.credentials = credentials;
    options.autostart = autostart;
    auto done = fx.on_main([&] { return setup_app(fx.app(), std::move(options)); });
    // The country cell is the process's: let its one lookup finish here, so no later App's caller
    // is left waiting on it after its runtime is gone.
    if (done) {
      EXPECT_TRUE(eventually([] { return system::process_country_cell().get().has_value(); }));
    }
    return done;
  }

  std::shared_ptr<auth::AuthService> auth_service() { return fx.state().get<auth::AuthService>(); }

  std::vector<std::string> visible_windows() {
    std::vector<std::string> labels;
    for (const auto& label : fx.shell().window_labels()) {
      if (fx.shell().window(label)->visible) labels.push_back(label);
    }
    return labels;
  }

  FakeService service;
  AppFixture fx;
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
};

}  // namespace velkarune::testing
