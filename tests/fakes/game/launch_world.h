#pragma once
// The world of the launch tests: a real App over the headless shell, the fake service behind a
// real ApiClient, the game commands on a dispatcher, and a LaunchTracker on either the scripted
// platform (the real posix_spawn with scripted failures, the file registry in the test's folder,
// AES-GCM under a fixed key, a scripted window list, the real clock) or the Linux platform that
// setup_app gives the launcher (the Secret Service key, the X11 client list).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "api/http_client.h"
#include "api/velkarune.h"
#include "fake_service.h"
#include "fakes/game/launch_fakes.h"
#include "game/commands.h"
#include "game/launch.h"
#include "game/launch_tracker.h"
#include "game/records_internal.h"
#include "support/app_fixture.h"

namespace velkarune::testing {

class LaunchWorld {
 public:
  enum class Platform { Scripted, Linux };

  explicit LaunchWorld(Platform kind = Platform::Scripted) {
    auto http =
        api::make_curl_http_client(fixture.runtime(), {.timeout = std::chrono::seconds(15)});
    api = std::make_shared<api::ApiClient>(service.rpc_url(), "default-token-0", *http);
    registry =
        platform::make_file_registry(fixture.data_dir() / "registry" / "HKEY_CURRENT_USER.json");
    protector = platform::make_aes_gcm_protector(keys);
    game::LaunchPlatform platform{
        .registry = registry,
        .protector = protector,
        .find_wine_helper = [this] { return wine_helper; },
        .processes = processes,
        .open_window_list = [this]() -> Result<std::unique_ptr<platform::WindowList>, std::string> {
          if (windows_fail) return Failure{std::string("cannot connect to the X server")};
          return std::unique_ptr<platform::WindowList>(
              std::make_unique<ScriptedWindowList>(window_snapshots));
        },
        .now = [] { return std::chrono::steady_clock::now(); },
        .sleep = &Runtime::sleep,
    };
    if (kind == Platform::Linux) {
      platform = game::linux_launch_platform(fixture.data_dir(), std::chrono::seconds(60));
      registry = platform.registry;
    }
    tracker = std::make_shared<game::LaunchTracker>(std::move(platform));
    fixture.state().manage(api);
    fixture.state().manage(tracker);
    game::register_commands(dispatcher);
    fixture.on_main([this] {
      shell::WindowDefinition main;
      main.label = "main";
      main.page = "src/windows/main/main.html";
      return fixture.shell().create_window(main).ok();
    });
    fixture.shell().clear_log();
  }

  CommandReply call(const std::string& name, const Json& args) { return fixture.call(name, args); }

  void put_record(std::uint32_t id, const game::GameInstall& install) {
    ASSERT_TRUE(game::put_install_record(fixture.stores(), id, install).ok());
  }

  void put_game(std::uint32_t id, const std::filesystem::path& folder,
                const std::string& executable) {
    game::GameInstall install;
    install.install_path = folder.string();
    install.executable = executable;
    put_record(id, install);
  }

  // The events with that name, waiting up to 30 s for count of them.
  std::vector<OrderedJson> events(std::string_view name, std::size_t count = 0) {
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

  // Waits until the tracker's set is empty (the exit waiters have run).
  bool wait_until_idle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!tracker->running_games().empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::optional<platform::RegistryValue> registry_value(std::string_view name) {
    auto value = registry->read_value(game::kLaunchOptionsKey, name);
    return value ? *value : std::nullopt;
  }

  CommandFixture fixture;
  FakeService service;
  std::shared_ptr<api::ApiClient> api;
  std::shared_ptr<ScriptedProcessControl> processes = std::make_shared<ScriptedProcessControl>();
  std::shared_ptr<FixedKeySource> keys = std::make_shared<FixedKeySource>();
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<platform::DataProtector> protector;
  std::vector<std::vector<platform::TopLevelWindow>> window_snapshots;
  bool windows_fail = false;
  std::optional<std::filesystem::path> wine_helper;  // what the scripted platform finds
  std::shared_ptr<game::LaunchTracker> tracker;
  ipc::Dispatcher& dispatcher = fixture.dispatcher();
};

}  // namespace velkarune::testing
