#include "setup.h"

#include <algorithm>

#include <fmt/format.h>

#include "api/http_client.h"
#include "api/velkarune.h"
#include "auth/credential_store.h"
#include "auth/service.h"
#include "auth/storage.h"
#include "changelog/service.h"
#include "close_handling.h"
#include "config.h"
#include "core/logging.h"
#include "core/state_registry.h"
#include "core/store.h"
#include "download/engine_setup.h"
#include "download/service.h"
#include "game/launch_tracker.h"
#include "news/service.h"
#include "platform/autostart.h"
#include "realms/service.h"
#include "settings/service.h"
#include "shell/shell.h"
#include "system/geolocation.h"
#include "tray_events.h"
#include "window_restore.h"
#include "windows/commands.h"
#include "windows/definitions.h"
#include "windows/routines.h"

namespace velkarune {

namespace {

constexpr std::string_view kConfigTarget = "velkarune_launcher_lib::config";
constexpr std::string_view kWindowsTarget = "velkarune_launcher_lib::windows";

shell::TrayDefinition tray_definition() {
  return shell::TrayDefinition{
      .id = "main-tray",
      .tooltip = std::string(windows::kProductName),
      .menu = {{"show", "Show Velkarune Launcher"}, {"quit", "Quit"}},
  };
}

// The closing hooks of the child windows created at start; a missing one is only logged.
void hook_child_windows(App& app) {
  for (auto label : {windows::kLocateLabel, windows::kInstallLabel, windows::kSettingsLabel}) {
    if (!app.shell.has_window(label)) {
      log::warn(kWindowsTarget,
                fmt::format("{} window not found at close-handler install time", label));
      continue;
    }
    windows::attach_secondary_hook(app, label, fmt::format("{}:closed", label));
  }
}

Task<void> country_lookup_task(App& app) { (void)co_await system::detect_country(app); }

// The background session restore of the start into the tray; its outcome is dropped (it shows in
// the AuthService session and the client's token). Without a tray host "main" then comes up
// minimized (bring_up_tray_start_without_host).
Task<void> startup_restore_task(App& app, std::shared_ptr<auth::AuthService> auth) {
  (void)co_await auth::restore_session(*auth, app);
  co_await app.runtime.run_on_main([&app] {
    if (auto started = app.state.get<StartedIntoTray>()) started->restored = true;
    bring_up_tray_start_without_host(app);
  });
}

}  // namespace

Result<void> setup_app(App& app, SetupOptions options) {
  // The window routines attach these to the windows they create.
  app.state.manage(std::make_shared<windows::WindowEventHooks>(close_handling_hooks()));
  app.state.manage<platform::Autostart>(
      options.autostart ? options.autostart : platform::make_xdg_autostart({kMinimizedArgument}));

  // The locale, stored before any page asks for it.
  settings::resolve_locale(
      app, options.environment ? options.environment : settings::process_environment());

  // The tray with its two entries.
  if (auto tray = app.shell.create_tray(
          tray_definition(), [&app](shell::TrayEvent event) { on_tray_icon_event(app, event); },
          [&app](std::string_view id) { on_tray_menu_event(app, id); });
      !tray) {
    return AppError::internal(fmt::format("tray: {}", tray.error()));
  }
  app.shell.on_tray_host_changed([&app](bool present) { on_tray_host_changed(app, present); });

  // The configuration (the token is never logged).
  log::info(kConfigTarget, "Config loaded", {log::field("api_url", app.config.api_url)});

  // The HTTP client and the ApiClient.
  auto http = options.http;
  if (!http) {
    auto curl = api::make_curl_http_client(
        app.runtime, api::HttpClientOptions{.timeout = std::chrono::seconds(15)});
    if (!curl) return AppError::internal(fmt::format("http client: {}", curl.error()));
    http = std::move(*curl);
  }
  auto api_client = std::make_shared<api::ApiClient>(app.config.api_url, app.config.default_token,
                                                     std::move(http));

  // The shared state objects; the services share the one ApiClient.
  auto credentials =
      options.credentials
          ? options.credentials
          : auth::make_secret_service_store(std::chrono::seconds(app.config.keyring_timeout));
  auto auth_service = std::make_shared<auth::AuthService>(api_client, std::move(credentials));
  app.state.manage(api_client);
  app.state.manage(auth_service);
  app.state.manage(std::make_shared<news::NewsService>(news::NewsService{api_client}));
  app.state.manage(std::make_shared<realms::RealmsService>(realms::RealmsService{api_client}));
  app.state.manage(std::make_shared<changelog::ChangelogService>(api_client));
  app.state.manage(std::make_shared<windows::PendingLocateGameId>());
  app.state.manage(std::make_shared<windows::PendingInstallGameId>());
  app.state.manage(std::make_shared<windows::PendingSettingsTarget>());
  app.state.manage(std::make_shared<game::LaunchTracker>(game::linux_launch_platform(
      app.stores.dir(), std::chrono::seconds(app.config.keyring_timeout))));

  // The closing hooks of the child windows created at start.
  hook_child_windows(app);

  // The country lookup, in the background; nobody waits for it.
  app.runtime.spawn(country_lookup_task(app), "country lookup");

  // DownloadServiceHandle (empty): the agent starts on first use, with the stored speed limit.
  app.state.manage(download::make_download_service_handle(settings::read_speed_limit_mbps(app)));

  // The start at login into the tray.
  if (std::find(options.args.begin(), options.args.end(), kMinimizedArgument) !=
      options.args.end()) {
    if (!settings::read_auto_start_minimized(app)) {
      log::debug(log::kRootTarget, "auto-start: --minimized passed but ignored (setting off)");
    } else {
      log::info(log::kRootTarget, "auto-start: boot to tray (auto_start_minimized=on)");
      (void)windows::close_splash_window(app);
      app.state.manage(std::make_shared<StartedIntoTray>());
      app.runtime.spawn(startup_restore_task(app, auth_service), "startup session restore");
    }
  }
  return {};
}

}  // namespace velkarune
