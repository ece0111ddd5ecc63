#pragma once
// A real App for unit tests: state registry, stores in a fresh folder, the runtime over a GLib main
// loop on its own thread (standing in for the main thread), and the headless shell.

#include <future>
#include <memory>
#include <optional>

#include "config.h"
#include "core/app.h"
#include "core/runtime.h"
#include "core/state_registry.h"
#include "core/store.h"
#include "support/run_task.h"
#include "ipc/dispatcher.h"
#include "shell/headless_shell.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"

namespace velkarune::testing {

class AppFixture {
 public:
  // stores_dir: where the store files live; the temporary folder by default, none for a
  // data folder that cannot be determined (every store open fails).
  explicit AppFixture(bool with_data_dir = true)
      : stores_(with_data_dir ? std::optional<std::filesystem::path>(temp_.path() / "data") : std::nullopt),
        runtime_(main_.context(), 2, 2),
        config_(Config::built_in()),
        app_{state_, stores_, runtime_, shell_, config_} {}

  ~AppFixture() { runtime_.shutdown(); }

  App& app() { return app_; }
  shell::HeadlessShell& shell() { return shell_; }
  StateRegistry& state() { return state_; }
  StoreRegistry& stores() { return stores_; }
  Runtime& runtime() { return runtime_; }
  MainLoopThread& main() { return main_; }
  // The configuration the App reads; change it before set-up.
  Config& config() { return config_; }
  const TempDir& temp() const { return temp_; }
  std::filesystem::path data_dir() const { return temp_.path() / "data"; }

  // Runs fn on the main thread and waits for its result.
  template <class F>
  auto on_main(F fn) {
    return main_.run_sync(std::move(fn));
  }

  // Runs a task on the worker pool and waits for its result.
  template <class T>
  T run(Task<T> task) {
    return run_task(runtime_, std::move(task));
  }

  // Hands one call to the dispatcher on the main thread and waits for its reply: ok and value.
  std::pair<bool, OrderedJson> call(ipc::Dispatcher& dispatcher, std::string name, Json args,
                                    std::string window = "main") {
    std::promise<std::pair<bool, OrderedJson>> replied;
    auto reply = replied.get_future();
    on_main([&] {
      dispatcher.dispatch_or_reject(ipc::Call{std::move(name), std::move(args), std::move(window),
                                              [&replied](bool ok, OrderedJson value) {
                                                replied.set_value({ok, std::move(value)});
                                              }});
      return 0;
    });
    return reply.get();
  }

  // The five windows that the start-up creates from the application context: "splash" visible,
  // "login", "locate", "install" and "settings" hidden. Called on the main thread.
  void create_startup_windows() {
    on_main([this] {
      for (auto [label, visible] : {std::pair{"splash", true}, {"login", false}, {"locate", false},
                                    {"install", false}, {"settings", false}}) {
        shell::WindowDefinition definition;
        definition.label = label;
        definition.page = std::string("src/windows/") + label + "/" + label + ".html";
        definition.title = label;
        definition.size = {840, 600};
        definition.visible = visible;
        (void)shell_.create_window(definition);
      }
      return 0;
    });
    shell_.clear_log();
  }

  // The settings store's value for key, as saved on disk.
  Json saved_settings() {
    auto text = read_text(data_dir() / "settings.json");
    if (text.empty()) return Json::object();
    return Json::parse(text);
  }

 private:
  TempDir temp_;
  MainLoopThread main_;
  StateRegistry state_;
  StoreRegistry stores_;
  Runtime runtime_;
  shell::HeadlessShell shell_;
  Config config_;
  App app_;
};

}  // namespace velkarune::testing
