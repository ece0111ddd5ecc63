#pragma once
// One launcher back end for the launch tests, wired as setup_app wires it: the real ApiClient over
// libcurl pointed at the fake service and the LaunchTracker on the Linux platform (the hive in
// the data folder, the Secret Service key, posix_spawn, the X11 client list), with the game
// commands on a dispatcher and the headless shell.

#include <chrono>
#include <memory>
#include <thread>

#include "api/velkarune.h"
#include "fake_service.h"
#include "fakes/game/command_call.h"
#include "fakes/game/launch_fakes.h"
#include "game/commands.h"
#include "game/launch.h"
#include "game/records.h"

namespace velkarune::testing {

class LaunchWorld {
 public:
  LaunchWorld() {
    auto http = api::make_curl_http_client(fixture.runtime(), {.timeout = std::chrono::seconds(15)});
    api = std::make_shared<api::ApiClient>(service.rpc_url(), "default-token-0", *http);
    tracker = std::make_shared<game::LaunchTracker>(game::linux_launch_platform(fixture.data_dir()));
    fixture.state().manage(api);
    fixture.state().manage(tracker);
    game::register_commands(dispatcher);
  }

  CommandReply call(std::string name, const Json& args) { return call_command(fixture, dispatcher, std::move(name), args.dump()); }

  void put_game(std::uint32_t id, const std::filesystem::path& folder, const std::string& executable) {
    game::GameInstall install;
    install.install_path = folder.string();
    install.executable = executable;
    (void)game::put_install_record(fixture.stores(), id, install);
  }

  // The events with that name, waiting up to 30 s for count of them.
  std::vector<OrderedJson> events(std::string_view name, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      std::vector<OrderedJson> out;
      for (const auto& event : fixture.shell().events()) {
        if (event.name == name) out.push_back(event.payload);
      }
      if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  AppFixture fixture;
  FakeService service;
  std::shared_ptr<api::ApiClient> api;
  std::shared_ptr<game::LaunchTracker> tracker;
  ipc::Dispatcher dispatcher{fixture.app()};
};

}  // namespace velkarune::testing
