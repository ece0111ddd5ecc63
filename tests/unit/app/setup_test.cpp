/*
 * Runs the launcher's set-up through SetupFixture and checks what it leaves behind: the tray, the
 * shared state, the close hooks on the child windows, the saved locale, the engine's speed limit,
 * and whether a start shows the splash window or goes into the tray. Each test builds its own
 * fixture and puts stored settings, a remembered session or a scripted shell failure in place
 * before it calls setup(). Log captures are opened before that call too, so that they hold the
 * lines the set-up writes. The session restore of a tray start goes on after setup() has returned,
 * so its results are waited for.
 */
#include <gtest/gtest.h>

#include "api/velkarune.h"
#include "close_handling.h"
#include "core/logging.h"
#include "download/service.h"
#include "game/launch_tracker.h"
#include "settings/service.h"
#include "unit/app/setup_fixture.h"
#include "window_restore.h"
#include "windows/commands.h"
#include "windows/routines.h"

namespace velkarune {
namespace {

using testing::eventually;
using testing::SetupFixture;

TEST(SetupApp, BuildsTheTrayConfigurationAndSharedStateInOrder) {
  SetupFixture s;
  // The capture has to exist before setup() runs, because the loop below searches what the set-up
  // logs.
  log::Capture capture;
  ASSERT_TRUE(s.setup().ok());

  auto tray = s.fx.shell().tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "main-tray");
  EXPECT_EQ(tray->tooltip, "Velkarune Launcher");
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].id, "show");
  EXPECT_EQ(tray->menu[0].text, "Show Velkarune Launcher");
  EXPECT_EQ(tray->menu[1].id, "quit");
  EXPECT_EQ(tray->menu[1].text, "Quit");

  auto api = s.fx.state().get<api::ApiClient>();
  auto auth = s.auth_service();
  ASSERT_TRUE(api && auth);
  EXPECT_EQ(&auth->api(), api.get());  // one shared client, not a copy
  EXPECT_EQ(api->api_url(), s.service.rpc_url());
  // No session was remembered, so the client still carries the default token of the fixture's
  // configuration.
  EXPECT_EQ(api->get_api_token(), "default-token-never-logged-0123456789ab");
  EXPECT_FALSE(auth->session());
  EXPECT_TRUE(s.fx.state().get<windows::PendingLocateGameId>());
  EXPECT_TRUE(s.fx.state().get<windows::PendingInstallGameId>());
  EXPECT_TRUE(s.fx.state().get<windows::PendingSettingsTarget>());
  EXPECT_TRUE(s.fx.state().get<game::LaunchTracker>());
  EXPECT_TRUE(s.fx.state().get<download::DownloadServiceHandle>());

  bool config_logged = false;
  // Every captured record is searched, not only the config line. The search text is the token
  // without its last part, so a log line that cut the token short after this prefix would still be
  // caught.
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find("default-token-never-logged"), std::string::npos)
        << record.message;
    for (const auto& field : record.fields) {
      EXPECT_EQ(field.value.find("default-token-never-logged"), std::string::npos)
          << record.message;
    }
    if (record.message == "Config loaded") {
      config_logged = true;
      EXPECT_EQ(record.level, log::Level::Info);
      EXPECT_EQ(record.target, "velkarune_launcher_lib::config");
      // Exactly one field is allowed, so a further configuration value logged beside the address
      // fails here.
      ASSERT_EQ(record.fields.size(), 1u);
      EXPECT_EQ(record.fields[0].name, "api_url");
      EXPECT_EQ(record.fields[0].value, s.service.rpc_url());
    }
  }
  EXPECT_TRUE(config_logged);

  // An ordinary start leaves the splash window to the splash page.
  EXPECT_EQ(s.visible_windows(), std::vector<std::string>{"splash"});
}

TEST(SetupApp, HooksTheChildWindowsCreatedAtStart) {
  SetupFixture s;
  ASSERT_TRUE(s.setup().ok());
  // The exact list below must hold only what the three closes send, so anything the shell logged
  // during the set-up is dropped first.
  s.fx.shell().clear_log();
  for (auto label : {"locate", "install", "settings"}) {
    ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().user_close(label); }).ok());
  }
  EXPECT_EQ(s.fx.shell().event_names(),
            (std::vector<std::string>{"locate:closed", "install:closed", "settings:closed"}));
}

TEST(SetupApp, AMissingChildWindowIsLoggedAndTheOthersAreStillHooked) {
  SetupFixture s;
  // The fixture has already created "locate"; closing it before setup() makes the set-up meet a
  // missing window.
  ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().close("locate"); }).ok());
  log::Capture capture;
  ASSERT_TRUE(s.setup().ok());
  EXPECT_TRUE(
      capture.contains(log::Level::Warn, "locate window not found at close-handler install time"));
  EXPECT_FALSE(
      capture.contains(log::Level::Warn, "install window not found at close-handler install time"));
  s.fx.shell().clear_log();
  // A warning alone would not show that the hooking went on; the event from "install" does.
  ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().user_close("install"); }).ok());
  EXPECT_EQ(s.fx.shell().event_names(), std::vector<std::string>{"install:closed"});
}

TEST(SetupApp, SeedsTheLocaleFromTheSession) {
  SetupFixture s;
  // The environment is handed over as a map, so the test does not depend on the process's own
  // LANG. "fr_FR.UTF-8" must be stored as "fr", without territory and encoding.
  ASSERT_TRUE(s.setup({"velkarune-launcher"}, {{"LANG", "fr_FR.UTF-8"}}).ok());
  EXPECT_EQ(s.fx.saved_settings()["locale"], "fr");
}

// The download engine reads no setting while it runs: the limit an earlier run stored reaches it
// here, for the first agent it starts.
TEST(SetupApp, HandsTheStoredSpeedLimitToTheDownloadEngine) {
  SetupFixture s;
  ASSERT_TRUE(settings::write_setting(s.fx.app(), settings::keys::kDownloadSpeedLimitMbps, 7).ok());
  ASSERT_TRUE(s.setup().ok());
  auto handle = s.fx.state().get<download::DownloadServiceHandle>();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->speed_limit->mbps.load(), 7u);
}

// The setting is not written here, so its default applies. The first argument list has the exact
// flag; the second has near misses, one by letter case and one by a single dash, which must not be
// taken for it.
TEST(SetupApp, MinimizedWithTheSettingOffBootsAsUsual) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"velkarune-launcher", "--minimized"},
        std::vector<std::string>{"velkarune-launcher", "--Minimized", "-minimized"}}) {
    SetupFixture s;
    log::Capture capture;
    ASSERT_TRUE(s.setup(args).ok());
    EXPECT_EQ(s.visible_windows(), std::vector<std::string>{"splash"});
    // The lines are counted, not just looked for, so that a repeated message fails as well.
    int ignored = 0;
    for (const auto& record : capture.records()) {
      if (record.message == "auto-start: --minimized passed but ignored (setting off)") ignored++;
    }
    // With "--minimized" one line is expected; with "--Minimized" and "-minimized" none, since
    // neither is recognised as the flag and there is nothing to ignore.
    EXPECT_EQ(ignored, args[1] == "--minimized" ? 1 : 0);
    EXPECT_FALSE(
        capture.contains(log::Level::Info, "auto-start: boot to tray (auto_start_minimized=on)"));
  }
}

TEST(SetupApp, MinimizedWithTheSettingOnStartsIntoTheTrayAndRestoresInTheBackground) {
  SetupFixture s;
  s.remember_session();
  ASSERT_TRUE(settings::write_setting(s.fx.app(), settings::keys::kAutoStartMinimized, true).ok());
  log::Capture capture;
  // The flag is passed twice on purpose: if each one started a restore, the service would see two
  // GetTokenInfo requests where the check below allows one.
  ASSERT_TRUE(s.setup({"velkarune-launcher", "--minimized", "--minimized"}).ok());

  EXPECT_TRUE(
      capture.contains(log::Level::Info, "auto-start: boot to tray (auto_start_minimized=on)"));
  // The splash window must be gone altogether, not merely hidden.
  EXPECT_FALSE(s.fx.shell().has_window("splash"));
  EXPECT_TRUE(s.visible_windows().empty());
  EXPECT_TRUE(s.fx.shell().tray());

  auto auth = s.auth_service();
  // The restore runs in the background, so the session is polled for instead of being read right
  // after setup().
  ASSERT_TRUE(eventually([&] { return auth->session().has_value(); }));
  EXPECT_EQ(auth->session()->email, "player@example.com");
  EXPECT_EQ(auth->api().get_api_token(), "standin-00000001");
  EXPECT_EQ(s.service.requests_for("GetTokenInfo").size(), 1u);  // acted on once
  // The restore's last step, on the main thread, leaves the tray alone while a host shows it.
  auto started = s.fx.state().get<StartedIntoTray>();
  ASSERT_TRUE(started);
  // The session appearing is not enough, as `restored` is set by a later step. That step runs on
  // the main thread, so the flag is read there too.
  ASSERT_TRUE(eventually([&] { return s.fx.on_main([&] { return started->restored; }); }));
  EXPECT_TRUE(s.visible_windows().empty());

  // The tray brings up the signed-in main window.
  ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().choose_tray_menu("show"); }));
  EXPECT_EQ(s.visible_windows(), std::vector<std::string>{"main"});
}

// A start into the tray with no tray host would leave nothing on screen: once the session restore
// has ended, "main" comes up minimized, whether the host's absence is known at the start or told
// after the restore.
TEST(SetupApp, MinimizedWithoutATrayHostBringsUpMainMinimized) {
  for (bool absent_at_start : {true, false}) {
    SCOPED_TRACE(absent_at_start ? "no host at the start" : "the host goes after the restore");
    SetupFixture s;
    s.remember_session();
    ASSERT_TRUE(
        settings::write_setting(s.fx.app(), settings::keys::kAutoStartMinimized, true).ok());
    if (absent_at_start) {
      s.fx.on_main([&] { s.fx.shell().set_tray_host_present(false); });
    }
    log::Capture capture;
    ASSERT_TRUE(s.setup({"velkarune-launcher", "--minimized"}).ok());
    auto started = s.fx.state().get<StartedIntoTray>();
    ASSERT_TRUE(started);
    ASSERT_TRUE(eventually([&] { return s.fx.on_main([&] { return started->restored; }); }));
    // In the second pass nothing may be on screen while the host is still there. Telling the shell
    // that the host has gone is then the only trigger left for bringing up "main".
    if (!absent_at_start) {
      EXPECT_TRUE(s.visible_windows().empty());
      s.fx.on_main([&] { s.fx.shell().set_tray_host_present(false); });
    }

    ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().has_window("main"); }));
    // Visible and minimized are separate states in the headless shell: a minimized "main" still
    // counts as visible, so it is listed here and its minimized flag is checked apart.
    EXPECT_EQ(s.visible_windows(), std::vector<std::string>{"main"});
    EXPECT_TRUE(s.fx.shell().window("main")->minimized);
    EXPECT_EQ(s.auth_service()->session()->email, "player@example.com");
    EXPECT_TRUE(capture.contains(log::Level::Info,
                                 "no tray host: started into the tray, main window minimized"));
  }
}

TEST(SetupApp, ATrayThatCannotBeBuiltEndsTheStart) {
  SetupFixture s;
  // The failure is scripted before setup(), which must pass it on as its own result with the
  // shell's text kept at the end. The fixture waits for the country lookup only after a successful
  // set-up, so this one returns without that wait.
  s.fx.shell().fail("create_tray", "no status notifier host");
  auto result = s.setup();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(app_error_display(result.error()), "internal: tray: no status notifier host");
}

}  // namespace
}  // namespace velkarune
