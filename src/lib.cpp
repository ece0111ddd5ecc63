#include "lib.h"
#include "lib_internal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "application_context.h"
#include "commands.h"
#include "config.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "core/state_registry.h"
#include "core/store.h"
#include "download/service.h"
#include "ipc/dispatcher.h"
#include "setup.h"
#include "shell/asset_server.h"
#include "shell/bridge_framework.h"
#include "shell/gtk_shell.h"
#include "shell/painting.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/window_system.h"
#include "updater/updater.h"
#include "window_restore.h"
#include "windows/definitions.h"

namespace velkarune {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fail_start(const std::string& message, int status) {
  std::fprintf(stderr, "%s\n", message.c_str());
  log::flush();
  std::exit(status);
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Everything the running launcher is made of; lives on run's frame until the process ends.
struct Launcher {
  Launcher(shell::ApplicationContext ctx, Config configuration)
      : context(std::move(ctx)),
        config(std::move(configuration)),
        stores(app_data_dir()),
        runtime(g_main_context_default()) {}

  shell::ApplicationContext context;
  Config config;
  StateRegistry state;
  StoreRegistry stores;
  Runtime runtime;
  std::unique_ptr<shell::StatusNotifierTray> tray;
  std::unique_ptr<shell::GtkShell> shell;
  std::unique_ptr<App> app;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
  std::vector<std::string> args;
  bool restart = false;
};

// The loop is ready: the configured windows in their order, then the set-up hook.
void create_start_windows_and_set_up(Launcher& launcher) {
  for (const shell::WindowDefinition& definition : launcher.context.windows) {
    if (auto created = launcher.shell->create_window(definition); !created) {
      log::error(kTarget, "window creation failed",
                 {log::field("label", definition.label), log::field("error", created.error())});
      fail_start("error while building Velkarune Launcher: " + created.error(), 1);
    }
  }
  on_run_event(*launcher.app, RunEvent::Ready);
  SetupOptions options;
  options.args = launcher.args;
  if (auto set_up = setup_app(*launcher.app, std::move(options)); !set_up) {
    log::error(kTarget, "setup_app failed",
               {log::field("error", app_error_display(set_up.error()))});
    fail_start("error while building Velkarune Launcher: " + app_error_display(set_up.error()), 1);
  }
}

}  // namespace

Result<shell::ApplicationContext, std::string> build_context_on_large_stack(
    std::function<shell::ApplicationContext()> build) {
  struct Job {
    std::function<shell::ApplicationContext()> build;
    std::optional<shell::ApplicationContext> context;
  } job{std::move(build), std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  int started = pthread_create(
      &thread, &attributes,
      +[](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->context.emplace(j->build());
        } catch (...) {
          // Left empty: the caller reports the failed construction.
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return Failure{std::string("unable to create thread with 8MiB stack")};
  pthread_join(thread, nullptr);
  if (!job.context)
    return Failure{std::string("the generated application context failed during creation")};
  return std::move(*job.context);
}

namespace {

// Stops the launcher's own agent processes that are still running, in order and bounded, without
// waiting for the end of one that had to be killed (download::kill_orphan_agents).
void kill_orphan_agents() { download::kill_orphan_agents(download::AgentStopFor::Exit); }

}  // namespace

void order_start_pages(shell::GtkShellOptions& options) {
  options.hidden_pages_wait = true;
  options.pages_on_first_use = {std::string(windows::kLocateLabel),
                                std::string(windows::kInstallLabel),
                                std::string(windows::kSettingsLabel)};
  options.pages_without_compositing = {std::string(windows::kSplashLabel)};
}

void on_run_event(App&, RunEvent event) {
  if (event == RunEvent::ExitRequested) kill_orphan_agents();
}

namespace {

// The start, phase by phase in the order run calls them (README's Layout draws the hand-over to
// the first page).

// 1. Before anything reads the environment: the web processes' painting, then logging.
void prepare_process() {
  shell::choose_web_painting();  // first: it sets the environment the web processes inherit
  log::init_from_environment();
}

// 2. Single instance: a second start hands its arguments over to the running one and ends with 0.
// The running launcher's App receives them once it exists (running_app).
std::unique_ptr<shell::SingleInstance> claim_single_instance_or_hand_over(
    const shell::ProcessImage& image, App*& running_app) {
  shell::SingleInstanceOptions instance_options;
  instance_options.activation = shell::activation_from_environment();
  auto claim = shell::claim_single_instance(
      image.args, working_folder(),
      [&running_app](shell::SecondStart start) {
        if (running_app) on_second_instance(*running_app, start.args, start.cwd, start.activation);
      },
      instance_options);
  if (!claim) fail_start("error while building Velkarune Launcher: " + claim.error(), 1);
  if (std::holds_alternative<shell::HandedOver>(*claim)) {
    log::flush();
    std::exit(0);
  }
  return std::move(std::get<std::unique_ptr<shell::SingleInstance>>(*claim));
}

// 3. The application context (windows, pages, policies) on its large stack, then the display.
shell::ApplicationContext build_context_and_open_display(const Config& config, int& argc,
                                                         char**& argv) {
  auto context = build_context_on_large_stack(
      [&config] { return build_app_context(shell::EmbeddedFiles::built_in(), config); });
  if (!context) fail_start(context.error(), 101);
  shell::adopt_desktop_identity();
  if (!gtk_init_check(&argc, &argv))
    fail_start("error while building Velkarune Launcher: cannot open the display", 1);
  return std::move(*context);
}

using TrayFactory = decltype(shell::GtkShellOptions::tray);

// The shell's tray factory: one StatusNotifierItem, whose host's activation token reaches the
// shell before the click it came with is handled.
TrayFactory tray_factory(Launcher& launcher) {
  return [&launcher](const shell::TrayDefinition& definition,
                     std::function<void(shell::TrayEvent)> on_icon,
                     std::function<void(std::string_view)> on_menu) -> shell::ShellResult {
    if (launcher.tray)
      return Failure{fmt::format("a tray icon with the id `{}` already exists", definition.id)};
    auto with_token = [&launcher, on_icon = std::move(on_icon)](shell::TrayEvent event) {
      if (launcher.tray)
        launcher.shell->set_activation({.xdg_token = launcher.tray->take_activation_token()});
      on_icon(event);
    };
    auto tray = shell::StatusNotifierTray::create(definition, launcher.context.default_icon,
                                                  std::move(with_token), std::move(on_menu));
    if (!tray) return Failure{tray.error()};
    launcher.tray = std::move(*tray);
    launcher.tray->on_host_changed(
        [&launcher](bool present) { launcher.shell->set_tray_host_present(present); });
    return {};
  };
}

// 4. The window shell (its web context), the App over it and the dispatcher with every command
// body; the bridge's framework operations (shell open, dialogs, exit and restart, the app
// information, the updater). The stores are the StoreRegistry; start at login has no page-side
// facility yet. No window exists yet.
void open_window_shell(Launcher& launcher, const shell::ProcessImage& image) {
  shell::GtkShellOptions options;
  const shell::ApplicationContext& ctx = launcher.context;
  options.serve = [&ctx, &launcher](std::string_view path) {
    const bool tray_host = launcher.shell && launcher.shell->tray_host_present();
    return shell::serve_asset(ctx, path, {.tray_host = tray_host});
  };
  options.permissions = ctx.permissions;
  options.test_pages = shell::test_pages_from_environment(ctx.security_policy);
  order_start_pages(options);
  options.tray = tray_factory(launcher);
  launcher.shell = std::make_unique<shell::GtkShell>(std::move(options));
  launcher.app = std::make_unique<App>(
      App{launcher.state, launcher.stores, launcher.runtime, *launcher.shell, launcher.config});
  launcher.dispatcher = std::make_unique<ipc::Dispatcher>(*launcher.app);
  register_all_commands(*launcher.dispatcher);
  launcher.shell->bridge().set_dispatch(
      [&launcher](ipc::Call call) { launcher.dispatcher->dispatch_or_reject(std::move(call)); });
  launcher.shell->bridge().set_read_aside([&launcher](std::function<void()> job) {
    asio::post(launcher.runtime.worker_executor(), std::move(job));
  });
  shell::register_framework_operations(
      launcher.shell->bridge(), *launcher.shell,
      {ctx.identity, ctx.package,
       [&launcher] {
         launcher.restart = true;
         launcher.shell->request_exit(0);
       },
       updater::make_updater({.settings = ctx.updater,
                              .current_version = ctx.identity.version,
                              .executable = image.executable},
                             updater::make_curl_update_transport()),
       &launcher.runtime});
}

// 5. Every way out is an exit request: a page, the tray, the close behaviour, the last window,
// and the session's end or a plain kill, so the agents go with the launcher.
void route_exit_requests(Launcher& launcher) {
  launcher.shell->on_exit_requested(
      [&launcher](int) { on_run_event(*launcher.app, RunEvent::ExitRequested); });
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        +[](gpointer data) -> gboolean {
          static_cast<Launcher*>(data)->shell->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        &launcher);
  }
}

// 6. Once the loop runs: the start windows, the splash page loading first, then setup_app
// (setup.cpp). The splash page's flow then ends in splash_done (boot.cpp).
void create_start_windows_when_the_loop_runs(Launcher& launcher) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        create_start_windows_and_set_up(*static_cast<Launcher*>(data));
        return G_SOURCE_REMOVE;
      },
      &launcher, nullptr);
}

// 7. After the loop: the agents, the shell and the pools end, the single-instance claim is
// released, and the process ends with the loop's code or starts itself again.
[[noreturn]] void end_or_restart(Launcher& launcher,
                                 std::unique_ptr<shell::SingleInstance> instance,
                                 shell::ProcessImage& image, int code) {
  on_run_event(*launcher.app, RunEvent::Exit);
  log::info(kTarget, "exiting", {log::field("code", code)});
  launcher.tray.reset();
  launcher.shell.reset();
  const bool pools_ended = launcher.runtime.shutdown();
  instance.reset();  // releases the lock and the socket before a restart claims them
  log::flush();
  if (launcher.restart && !image.executable.empty()) {
    std::vector<char*> args;
    for (auto& arg : image.args) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execv(image.executable.c_str(), args.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  }
  if (!pools_ended) {
    // A job still runs inside a pool thread: static destructors must not run under it.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  std::exit(code);
}

}  // namespace

void run(int argc, char** argv) {
  prepare_process();
  shell::ProcessImage image = shell::ProcessImage::current(argc, argv);
  App* running_app = nullptr;
  auto instance = claim_single_instance_or_hand_over(image, running_app);
  Config config = Config::from_environment();
  shell::ApplicationContext context = build_context_and_open_display(config, argc, argv);

  Launcher launcher(std::move(context), std::move(config));
  launcher.args = image.args;
  open_window_shell(launcher, image);
  running_app = launcher.app.get();
  route_exit_requests(launcher);
  create_start_windows_when_the_loop_runs(launcher);

  int code = launcher.shell->run_loop();
  end_or_restart(launcher, std::move(instance), image, code);
}

}  // namespace velkarune
