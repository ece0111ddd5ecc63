#pragma once
// The system commands as the launcher runs them: the dispatcher with the system bodies on the
// headless shell, a main loop on a thread of its own, and the configuration's probe address.

#include <filesystem>
#include <future>
#include <string>

#include "config.h"
#include "core/app.h"
#include "core/state_registry.h"
#include "core/store.h"
#include "ipc/dispatcher.h"
#include "shell/headless_shell.h"
#include "support/dispatch_call.h"
#include "support/main_loop.h"
#include "system/commands.h"

namespace velkarune::testing {

using Reply = testing::CommandReply;

class SystemWorld {
 public:
  SystemWorld(std::filesystem::path data_dir, std::string probe_url)
      : stores_(std::move(data_dir)),
        runtime_(main_.context(), 2, 2),
        config_(configured(std::move(probe_url))),
        app_{state_, stores_, runtime_, shell_, config_},
        dispatcher_(app_) {
    system::register_commands(dispatcher_);
  }
  ~SystemWorld() { runtime_.shutdown(); }

  static constexpr const char* kDefaultToken = "probe0default0token0000000000000000000001";

  Reply call(const std::string& name, Json args = Json::object()) {
    return testing::dispatch_call(main_, dispatcher_, name, std::move(args), "settings");
  }

  template <class F>
  auto on_main(F fn) {
    return main_.run_sync(std::move(fn));
  }

  shell::HeadlessShell& shell() { return shell_; }

 private:
  static Config configured(std::string probe_url) {
    Config config = Config::built_in();
    config.api_url = "http://127.0.0.1:9/rpc";
    config.default_token = kDefaultToken;
    config.diagnostics_probe_url = std::move(probe_url);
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
};

}  // namespace velkarune::testing
