/*
 * Checks what follows when the user closes a window, uses the tray or starts the program a second
 * time. A user's close of "main" is steered by two stored settings: until the dialog is dismissed
 * the page is asked to show it, and after that the close behaviour decides between tray and quit.
 * Whether a tray host is present then decides between hiding and minimizing. A logout gets past
 * all this through a flag that holds for one close. Shell and window calls run on the main thread
 * through on_main, and the shell's operation log shows their order.
 */
#include "close_handling.h"
#include "window_restore.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "settings/service.h"
#include "unit/app/setup_fixture.h"
#include "windows/routines.h"

namespace velkarune {
namespace {

using shell::TrayEvent;

// Set up, with "main" open as after a sign-in.
class CloseHandlingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag is reached without an App, so it outlives the fixture; a value left by an earlier
    // test would let the first close of "main" through.
    windows::programmatic_close().store(false);
    ASSERT_TRUE(s.setup().ok());
    // Opening "main" needs the App that setup() has just prepared, hence the order.
    ASSERT_TRUE(s.fx.on_main([&] { return windows::open_main_window(s.fx.app()); }).ok());
    s.fx.shell().clear_log();
  }

  // The behaviour takes effect only with dismissed set to true; with false the dialog is asked for
  // whatever the behaviour says. A failed assertion here leaves this helper, not the calling test.
  void choose(bool dismissed, const char* behavior) {
    ASSERT_TRUE(settings::store_dismissed_close_dialog(s.fx.app(), dismissed).ok());
    ASSERT_TRUE(settings::write_setting(s.fx.app(), settings::keys::kCloseBehavior, behavior).ok());
  }

  // An ok result means that the request was handled, not that the window is gone: "main" may be
  // kept, hidden or minimized.
  shell::ShellResult user_close(const char* label) {
    return s.fx.on_main([&] { return s.fx.shell().user_close(label); });
  }

  // An entry is the name, a space and the label, as in "show main". An operation without a window
  // keeps the trailing space, as in "activation ".
  std::vector<std::string> operations() {
    std::vector<std::string> ops;
    for (const auto& op : s.fx.shell().operations()) ops.push_back(op.name + " " + op.label);
    return ops;
  }

  testing::SetupFixture s;
};

TEST_F(CloseHandlingTest, TheDialogIsAskedForAtEveryCloseUntilDismissed) {
  // The second round shows that asking once does not count as dismissing: the same event comes
  // again and "main" stays open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(user_close("main").ok());
    EXPECT_TRUE(s.fx.shell().has_window("main"));
    EXPECT_TRUE(s.fx.shell().window("main")->visible);
  }
  EXPECT_EQ(s.fx.shell().event_names(),
            (std::vector<std::string>{"close-dialog:show", "close-dialog:show"}));
  // No exit code is set at all, which differs from an exit with code 0.
  EXPECT_FALSE(s.fx.shell().exit_code());
}

TEST_F(CloseHandlingTest, MinimizeToTrayHidesMainAndTheTrayClickBringsItBack) {
  choose(true, "minimize_to_tray");
  ASSERT_TRUE(user_close("main").ok());
  ASSERT_TRUE(s.fx.shell().has_window("main"));
  // Hidden, not destroyed: the window still exists, so the tray click can show it without creating
  // it again.
  EXPECT_FALSE(s.fx.shell().window("main")->visible);
  EXPECT_TRUE(s.fx.shell().event_names().empty());

  // Only the released left click restores.
  s.fx.shell().clear_log();
  // click_tray returns true for these events as well, so the empty operation log below is what
  // proves that they did nothing.
  for (auto ignored : {TrayEvent::SecondaryActivate, TrayEvent::Other}) {
    ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().click_tray(ignored); }));
  }
  EXPECT_TRUE(operations().empty());
  ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().click_tray(TrayEvent::Activate); }));
  EXPECT_EQ(operations(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  EXPECT_TRUE(s.fx.shell().window("main")->visible);
}

// Stock GNOME and any session without a StatusNotifierWatcher: nothing would show the icon, so
// "to the tray" minimizes; the behaviour follows a host that appears or goes.
TEST_F(CloseHandlingTest, WithoutATrayHostMainIsMinimizedAndFollowsTheHost) {
  ASSERT_TRUE(s.fx.on_main([&] {
    s.fx.shell().set_tray_host_present(false);
    return true;
  }));
  ASSERT_TRUE(user_close("main").ok());  // the dialog says what will happen here
  ASSERT_EQ(s.fx.shell().events().size(), 1u);
  // The dialog event tells the page whether a tray host is present, so its text can match what the
  // close will do.
  EXPECT_EQ(s.fx.shell().events()[0].payload, (OrderedJson{{"trayHost", false}}));

  choose(true, "minimize_to_tray");
  s.fx.shell().clear_log();
  log::Capture capture;
  ASSERT_TRUE(user_close("main").ok());
  // The setting is still "minimize_to_tray"; without a host, "hide main" is replaced by "minimize
  // main". The window stays visible in the shell's terms and can be reached from the task list.
  EXPECT_EQ(operations(), (std::vector<std::string>{"user_close main", "minimize main"}));
  EXPECT_TRUE(s.fx.shell().window("main")->visible);
  EXPECT_TRUE(s.fx.shell().window("main")->minimized);
  EXPECT_TRUE(
      capture.contains(log::Level::Debug, "close-to-tray: no tray host, main window minimized"));

  // A host appears: the next close hides into it.
  ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().unminimize("main"); }).ok());
  ASSERT_TRUE(s.fx.on_main([&] {
    s.fx.shell().set_tray_host_present(true);
    return true;
  }));
  s.fx.shell().clear_log();
  ASSERT_TRUE(user_close("main").ok());
  // The stored setting has not changed since the last close; the presence of the host is looked at
  // anew for this one.
  EXPECT_EQ(operations(), (std::vector<std::string>{"user_close main", "hide main"}));

  // It goes while "main" is in the tray: "main" comes back minimized, never out of reach.
  s.fx.shell().clear_log();
  ASSERT_TRUE(s.fx.on_main([&] {
    s.fx.shell().set_tray_host_present(false);
    return true;
  }));
  // Minimizing comes before showing, so the window is already minimized when it becomes visible
  // again.
  EXPECT_EQ(operations(), (std::vector<std::string>{"minimize main", "show main"}));
  EXPECT_TRUE(s.fx.shell().window("main")->visible);
  EXPECT_TRUE(s.fx.shell().window("main")->minimized);
  EXPECT_TRUE(
      capture.contains(log::Level::Info, "tray host gone: main window minimized out of the tray"));

  // A shown "main" is left as it is when the host goes.
  ASSERT_TRUE(s.fx.on_main([&] {
    s.fx.shell().set_tray_host_present(true);
    return true;
  }));
  // "main" is still minimized from the step before; this brings it to a plain shown state for the
  // last case.
  ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().unminimize("main"); }).ok());
  s.fx.shell().clear_log();
  ASSERT_TRUE(s.fx.on_main([&] {
    s.fx.shell().set_tray_host_present(false);
    return true;
  }));
  // Only a hidden "main" has to be rescued when the host goes, so a shown one causes no operation.
  EXPECT_TRUE(operations().empty());
}

TEST_F(CloseHandlingTest, QuitBehaviourExitsWithCodeZero) {
  choose(true, "quit");
  ASSERT_TRUE(user_close("main").ok());
  // The exit code is optional, so this also fails when no exit was requested.
  EXPECT_EQ(s.fx.shell().exit_code(), 0);
}

TEST_F(CloseHandlingTest, UnreadableSettingsMeanTheDialog) {
  // The text "yes" is stored where a boolean is expected. It is not taken as true: the close is
  // handled as if the dialog had not been dismissed.
  ASSERT_TRUE(
      settings::write_setting(s.fx.app(), settings::keys::kDismissedCloseDialog, "yes").ok());
  ASSERT_TRUE(user_close("main").ok());
  EXPECT_EQ(s.fx.shell().event_names(), std::vector<std::string>{"close-dialog:show"});
}

TEST_F(CloseHandlingTest, ALogoutClosePassesOnceWithoutDialogOrHiding) {
  // Under these settings a user's close would ask for the dialog and keep "main", so the missing
  // window and the missing event both prove the bypass.
  choose(false, "minimize_to_tray");
  log::Capture capture;
  ASSERT_TRUE(
      s.fx.on_main([&] { return windows::close_main_window_bypassing_close_handling(s.fx.app()); })
          .ok());
  EXPECT_FALSE(s.fx.shell().has_window("main"));
  EXPECT_TRUE(s.fx.shell().event_names().empty());
  // The close has used up the flag. Were it still set, the next close by the user would skip the
  // dialog too.
  EXPECT_FALSE(windows::programmatic_close().load());
  EXPECT_TRUE(capture.contains(log::Level::Debug,
                               "main close: programmatic — bypassing close-behavior hook"));

  // The next "main" is handled normally again.
  ASSERT_TRUE(s.fx.on_main([&] { return windows::open_main_window(s.fx.app()); }).ok());
  ASSERT_TRUE(user_close("main").ok());
  EXPECT_TRUE(s.fx.shell().has_window("main"));
  EXPECT_EQ(s.fx.shell().event_names(), std::vector<std::string>{"close-dialog:show"});
}

TEST_F(CloseHandlingTest, AChildCloseSendsItsEventOnceAndFocusesMain) {
  // "locate" gets the focus first, so that finding it on "main" afterwards is the work of the
  // close handling.
  ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().focus("locate"); }).ok());
  s.fx.shell().clear_log();
  ASSERT_TRUE(s.fx.on_main([&] { return windows::close_locate_window(s.fx.app()); }).ok());
  EXPECT_EQ(s.fx.shell().event_names(), std::vector<std::string>{"locate:closed"});
  EXPECT_FALSE(s.fx.shell().has_window("locate"));
  EXPECT_TRUE(s.fx.shell().window("main")->focused);

  // Without "main" the event alone.
  ASSERT_TRUE(
      s.fx.on_main([&] { return windows::close_main_window_bypassing_close_handling(s.fx.app()); })
          .ok());
  s.fx.shell().clear_log();
  ASSERT_TRUE(user_close("install").ok());
  EXPECT_EQ(s.fx.shell().event_names(), std::vector<std::string>{"install:closed"});
  // The list has no focus operation, as there is no "main" to hand it to. Unlike "main", a child
  // window is really destroyed by the user's close.
  EXPECT_EQ(operations(), (std::vector<std::string>{"user_close install", "destroyed install"}));
}

TEST_F(CloseHandlingTest, TrayMenuShowCreatesMainAndQuitExits) {
  // After a logout: no "main", the login window open.
  ASSERT_TRUE(
      s.fx.on_main([&] { return windows::close_main_window_bypassing_close_handling(s.fx.app()); })
          .ok());
  // An open login window must not keep the "show" entry from creating "main".
  ASSERT_TRUE(s.fx.on_main([&] { return windows::open_login_window(s.fx.app()); }).ok());
  ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().choose_tray_menu("show"); }));
  ASSERT_TRUE(s.fx.shell().has_window("main"));
  EXPECT_TRUE(s.fx.shell().window("main")->visible);

  // An unknown entry is accepted by the shell but must not end the program.
  ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().choose_tray_menu("unknown"); }));
  EXPECT_FALSE(s.fx.shell().exit_code());
  log::Capture capture;
  ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().choose_tray_menu("quit"); }));
  EXPECT_TRUE(capture.contains(log::Level::Info, "quit requested from tray"));
  EXPECT_EQ(s.fx.shell().exit_code(), 0);
}

TEST_F(CloseHandlingTest, RestoreFallsBackToTheLoginWindowWhenMainCannotBeCreated) {
  ASSERT_TRUE(
      s.fx.on_main([&] { return windows::close_main_window_bypassing_close_handling(s.fx.app()); })
          .ok());
  // Creation fails for "main" alone, which leaves the login window usable as the fallback.
  s.fx.shell().fail("create_window", "out of memory", "main");
  log::Capture capture;
  s.fx.on_main([&] {
    restore_main_window(s.fx.app());
    return 0;
  });
  EXPECT_TRUE(capture.contains(
      log::Level::Warn,
      "restore_main_window: open_main_window failed: internal: window shell: out of memory"));
  // The login window existed hidden since set-up, so being visible now is due to the fallback.
  EXPECT_TRUE(s.fx.shell().window("login")->visible);
}

TEST_F(CloseHandlingTest, ASecondStartBringsTheFirstExistingWindowForward) {
  choose(true, "minimize_to_tray");
  ASSERT_TRUE(user_close("main").ok());  // hidden in the tray
  s.fx.shell().clear_log();
  // Starts the handler as a second process would, with its arguments, folder and activation
  // values. The "--minimized" argument does not keep the window from being shown.
  auto second_start = [&] {
    s.fx.on_main([&] {
      on_second_instance(s.fx.app(), {"velkarune-launcher", "--minimized"}, "/",
                         {"token-1", "id_TIME42"});
      return 0;
    });
  };
  second_start();
  // The second start's activation goes to the shell before the window comes forward with it.
  EXPECT_EQ(operations(), (std::vector<std::string>{"activation ", "show main", "unminimize main",
                                                    "focus main"}));
  EXPECT_EQ(s.fx.shell().operations().front().detail,
            (OrderedJson{{"xdg_token", "token-1"}, {"startup_id", "id_TIME42"}}));
  EXPECT_TRUE(s.fx.shell().window("main")->visible);

  ASSERT_TRUE(
      s.fx.on_main([&] { return windows::close_main_window_bypassing_close_handling(s.fx.app()); })
          .ok());
  s.fx.shell().clear_log();
  second_start();  // the login window exists, hidden
  // With "main" gone, the login window is next in line, and it gets the same three steps.
  EXPECT_EQ(operations(), (std::vector<std::string>{"activation ", "show login", "unminimize login",
                                                    "focus login"}));

  // "main" is already closed, so these five are the remaining windows.
  for (auto label : {"login", "splash", "locate", "install", "settings"}) {
    ASSERT_TRUE(s.fx.on_main([&] { return s.fx.shell().close(label); }).ok());
  }
  s.fx.shell().clear_log();
  second_start();
  // With no window to bring forward, not even the activation is handed to the shell.
  EXPECT_TRUE(operations().empty());
}

}  // namespace
}  // namespace velkarune
