#pragma once
// The ladder a test's App is built from, each rung adding one thing to the one below it:
//   SandboxFixture   a fresh folder of the test's own, removed at the end;
//   AppPartsFixture  the registries an App refers to: state, the stores in the sandbox (or a
//                    given folder, or none), the configuration;
//   AppFixture       a real App over them: the runtime over a GLib main loop on its own thread
//                    (standing in for the main thread) and the headless shell, every event
//                    it is sent held to the table of events;
//   CommandFixture   the dispatcher of that App, called as a page calls it.
// The worlds of the account, download and system tests stand on CommandFixture and add their
// services; the window shell's GUI tests stand on AppPartsFixture with a real GtkShell.

#include <cstddef>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "config.h"
#include "core/app.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/state_registry.h"
#include "core/store.h"
#include "ipc/dispatcher.h"
#include "shell/headless_shell.h"
#include "support/declared_events.h"
#include "support/dispatch_call.h"
#include "support/main_loop.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace velkarune::testing {

class SandboxFixture {
 public:
  const TempDir& temp() const { return temp_; }

 private:
  TempDir temp_;
};

struct AppOptions {
  // Where the store files live: the sandbox's "data" folder when unset.
  std::optional<std::filesystem::path> data_dir;
  // A data folder that cannot be determined: every store open fails.
  bool no_data_dir = false;
  std::size_t worker_threads = 2;
  std::size_t blocking_threads = 2;
};

class AppPartsFixture : public SandboxFixture {
 public:
  explicit AppPartsFixture(const AppOptions& options = {})
      : data_dir_(options.data_dir ? *options.data_dir : temp().path() / "data"),
        stores_(options.no_data_dir ? std::nullopt
                                    : std::optional<std::filesystem::path>(data_dir_)),
        config_(Config::built_in()) {}

  StateRegistry& state() { return state_; }
  StoreRegistry& stores() { return stores_; }
  // The configuration the App reads; change it before set-up.
  Config& config() { return config_; }
  // The stores' folder (with no data folder: where it would have been).
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // The settings store as saved on disk.
  Json saved_settings() const {
    auto text = read_text(data_dir_ / "settings.json");
    if (text.empty()) return Json::object();
    return Json::parse(text);
  }

 protected:
  App make_app(Runtime& runtime, shell::Shell& shell) {
    return App{state_, stores_, runtime, shell, config_};
  }

 private:
  std::filesystem::path data_dir_;
  StateRegistry state_;
  StoreRegistry stores_;
  Config config_;
};

class AppFixture : public AppPartsFixture {
 public:
  explicit AppFixture(const AppOptions& options = {})
      : AppPartsFixture(options),
        runtime_(main_.context(), options.worker_threads, options.blocking_threads),
        app_(make_app(runtime_, shell_)) {
    shell_.set_event_listener(expect_declared_event);
  }

  ~AppFixture() { runtime_.shutdown(); }
  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;

  App& app() { return app_; }
  shell::HeadlessShell& shell() { return shell_; }
  Runtime& runtime() { return runtime_; }
  MainLoopThread& main() { return main_; }

  // Runs fn on the main thread and waits for its result.
  template <class F>
  auto on_main(F fn) {
    return main_.run_sync(std::move(fn));
  }

  // Waits until the main loop has delivered what tasks queued for it.
  void settle() {
    main_.run_sync([] { return true; });
  }

  // Runs a task on the worker pool and waits for its result.
  template <class T>
  T run(Task<T> task) {
    return run_task(runtime_, std::move(task));
  }
  void run(Task<void> task) {
    run_task(runtime_, [](Task<void> inner) -> Task<bool> {
      co_await std::move(inner);
      co_return true;
    }(std::move(task)));
  }

  // Hands one call to a dispatcher on the main thread and waits for its reply: ok and value.
  std::pair<bool, OrderedJson> call(ipc::Dispatcher& dispatcher, std::string name, Json args,
                                    std::string window = "main") {
    auto reply = dispatch_call(main_, dispatcher, name, std::move(args), window);
    return {reply.ok, std::move(reply.value)};
  }

  // The five windows that the start-up creates from the application context: "splash" visible,
  // "login", "locate", "install" and "settings" hidden.
  void create_startup_windows() {
    on_main([this] {
      for (auto [label, visible] : {std::pair{"splash", true},
                                    {"login", false},
                                    {"locate", false},
                                    {"install", false},
                                    {"settings", false}}) {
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

 private:
  MainLoopThread main_;
  Runtime runtime_;
  shell::HeadlessShell shell_;
  App app_;
};

class CommandFixture : public AppFixture {
 public:
  // window: the page the calls come from.
  explicit CommandFixture(const AppOptions& options = {}, std::string window = "main")
      : AppFixture(options), window_(std::move(window)), dispatcher_(app()) {}
  // The runtime ends before the dispatcher and what a world adds above it.
  ~CommandFixture() { runtime().shutdown(); }

  ipc::Dispatcher& dispatcher() { return dispatcher_; }

  using AppFixture::call;
  CommandReply call(const std::string& name, Json args = Json::object()) {
    return dispatch_call(main(), dispatcher_, name, std::move(args), window_);
  }
  // Dispatches the call and returns at once; the future gets the reply, if one comes.
  std::future<CommandReply> start(const std::string& name, Json args = Json::object()) {
    return dispatch_start(main(), dispatcher_, name, std::move(args), window_);
  }

 private:
  std::string window_;
  ipc::Dispatcher dispatcher_;
};

}  // namespace velkarune::testing
