/*
 * Drives the window commands against a headless shell that records operations and events instead
 * of opening real windows. A command that opens a child window first stores its target, then
 * creates the window or reloads it, shows and focuses it, and finally emits an "opened" event; a
 * consume call then takes the target once. The tests check this order through the recorded log,
 * the pending targets and the closing hooks. Failures are injected by operation name to see which
 * ones reach the caller. The last test goes through the dispatcher with JSON arguments.
 */
#include <gtest/gtest.h>

#include "core/logging.h"
#include "ipc/dispatcher.h"
#include "support/app_fixture.h"
#include "windows/commands_internal.h"
#include "windows/definitions.h"
#include "windows/routines_internal.h"

namespace velkarune::windows {
namespace {

using shell::HeadlessShell;
using testing::AppFixture;

// An App with the start windows and the pending targets, as set-up leaves it; the hooks record
// which closing event each child window was given.
class WindowsTest : public ::testing::Test {
 protected:
  // The shell begins with the start windows, so the first open of "settings", "locate" or
  // "install" finds an existing window unless a test closes it. The pending targets are handed
  // over as shared pointers, which lets the tests consume from the same objects that the commands
  // fill.
  WindowsTest() {
    fx.create_startup_windows();
    fx.state().manage(locate);
    fx.state().manage(install);
    fx.state().manage(settings);
    auto hooks = std::make_shared<WindowEventHooks>();
    // Counts close requests alone and ignores other window events. Allowing the close lets the
    // window really go away.
    hooks->on_main = [this](App&, shell::WindowEvent event) {
      if (event == shell::WindowEvent::CloseRequested) main_close_requests++;
      return shell::CloseDecision::Allow;
    };
    // The closing event's name is passed in by the caller, so recording it shows which child
    // window the hook was attached to.
    hooks->on_secondary = [this](App&, shell::WindowEvent event, const std::string& closing_event) {
      if (event == shell::WindowEvent::CloseRequested) closing_events.push_back(closing_event);
      return shell::CloseDecision::Allow;
    };
    fx.state().manage(hooks);
  }

  // Returns the recorded operations of one window in the order they happened. The log also holds
  // what set-up did, so tests that need an exact list may have to clear it first.
  std::vector<std::string> operation_names(std::string_view label) {
    std::vector<std::string> names;
    for (const auto& op : fx.shell().operations()) {
      if (op.label == label) names.push_back(op.name);
    }
    return names;
  }

  // Runs the command to its end and returns its result, so a test can check the window and the
  // target right after it.
  CommandResult open_settings(std::optional<std::uint32_t> id,
                              std::optional<game::GameVariant> variant) {
    return fx.run(open_settings_window_cmd(fx.app(), id, std::move(variant)));
  }

  AppFixture fx;
  std::shared_ptr<PendingLocateGameId> locate = std::make_shared<PendingLocateGameId>();
  std::shared_ptr<PendingInstallGameId> install = std::make_shared<PendingInstallGameId>();
  std::shared_ptr<PendingSettingsTarget> settings = std::make_shared<PendingSettingsTarget>();
  int main_close_requests = 0;
  std::vector<std::string> closing_events;
};

TEST_F(WindowsTest, SettingsTargetIsTakenOnceWithItsVariant) {
  // A successful command answers JSON null, not an empty result.
  ASSERT_EQ(open_settings(9, game::GameVariant::Ptr).value(), nullptr);
  auto window = fx.shell().window("settings");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  // Exactly one event, sent to tell the page that a target is waiting.
  EXPECT_EQ(fx.shell().event_names(), std::vector<std::string>{"settings:opened"});
  EXPECT_EQ(consume_pending_settings_game_id(*settings).value().dump(),
            R"({"gameId":9,"variant":"ptr"})");
  // Taking the target clears it, so a second call answers null.
  EXPECT_EQ(consume_pending_settings_game_id(*settings).value(), nullptr);

  ASSERT_TRUE(open_settings(9, std::nullopt).ok());
  EXPECT_EQ(consume_pending_settings_game_id(*settings).value().dump(),
            R"({"gameId":9,"variant":"live"})");

  // No game id discards a target that was still waiting.
  ASSERT_TRUE(open_settings(4, game::GameVariant::Ptr).ok());
  // A variant without a game id is not a target and must not be stored on its own.
  ASSERT_TRUE(open_settings(std::nullopt, game::GameVariant::Ptr).ok());
  EXPECT_EQ(consume_pending_settings_game_id(*settings).value(), nullptr);
}

TEST_F(WindowsTest, ReopeningAnOpenChildReloadsItsPageInsteadOfCreatingAnother) {
  ASSERT_TRUE(
      fx.on_main([&] { return fx.shell().close("locate"); }).ok());  // as after the boot flow
  // Drops what the close above recorded, so the list checked at the end holds just the later
  // close.
  closing_events.clear();
  fx.shell().clear_log();

  ASSERT_TRUE(fx.run(open_locate_window_cmd(fx.app(), 3)).ok());
  ASSERT_TRUE(fx.run(open_locate_window_cmd(fx.app(), 5)).ok());

  // The first call creates, shows and focuses the window. The second finds it open and runs a
  // script in it before the same show and focus.
  EXPECT_EQ(operation_names("locate"),
            (std::vector<std::string>{"create_window", "show", "focus", "eval", "show", "focus"}));
  auto window = fx.shell().window("locate");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->definition.title, "Locate game");
  EXPECT_FALSE(window->definition.visible);  // created hidden, then shown
  EXPECT_TRUE(window->definition.skip_taskbar);
  EXPECT_EQ(window->definition.background, kChildBackground);
  // One script for two opens: a newly created page loads by itself and needs no reload.
  EXPECT_EQ(window->scripts, std::vector<std::string>{"window.location.reload();"});
  // The event is sent on both opens, whether the window was new or not.
  EXPECT_EQ(fx.shell().event_names(), (std::vector<std::string>{"locate:opened", "locate:opened"}));
  // The second open replaced the waiting 3 with 5, so just the latest target is left.
  EXPECT_EQ(consume_pending_locate_game_id(*locate).value(), 5);
  EXPECT_EQ(consume_pending_locate_game_id(*locate).value(), nullptr);

  // The created window carries the child hook with its own closing event.
  ASSERT_TRUE(fx.on_main([&] { return close_locate_window_cmd(fx.app()); }).ok());
  EXPECT_EQ(closing_events, std::vector<std::string>{"locate:closed"});
  EXPECT_FALSE(fx.shell().has_window("locate"));
}

TEST_F(WindowsTest, AChildIsOwnedByMainAndCentredOverIt) {
  ASSERT_TRUE(fx.on_main([&] { return open_main_window(fx.app()); }).ok());
  // A position away from the origin, so the child's place must be worked out from main's position
  // and not from the screen alone.
  ASSERT_TRUE(fx.on_main([&] { return fx.shell().set_logical_position("main", 100, 50); }).ok());
  fx.shell().clear_log();

  // Centring adds half the difference in size to main's position: 100 + (1200 - 840) / 2 = 280 and
  // 50 + (800 - 600) / 2 = 150.
  ASSERT_TRUE(fx.run(open_install_window_cmd(fx.app(), 7)).ok());
  auto window = fx.shell().window("install");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->owner, "main");
  // main at (100, 50) with 1200 x 800; install 840 x 600 (the start window's size).
  EXPECT_EQ(window->position, (shell::PhysicalPosition{100 + 180, 50 + 100}));
  EXPECT_EQ(fx.shell().event_names(), std::vector<std::string>{"install:opened"});
  EXPECT_EQ(consume_pending_install_game_id(*install).value(), 7);
}

TEST_F(WindowsTest, WithoutMainAChildStaysWhereItWasCreatedAndHasNoOwner) {
  ASSERT_TRUE(fx.run(open_install_window_cmd(fx.app(), 7)).ok());
  auto window = fx.shell().window("install");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->owner);
  // The list has no centring or owner step. It begins with the reload because "install" already
  // exists from set-up.
  EXPECT_EQ(operation_names("install"), (std::vector<std::string>{"eval", "show", "focus"}));
}

// Placing and owning the child are extras: when they fail, the window must still open and its
// event must still be sent.
TEST_F(WindowsTest, CentringFailuresAreIgnored) {
  ASSERT_TRUE(fx.on_main([&] { return open_main_window(fx.app()); }).ok());
  // Without main's size no centre can be worked out. The next failure hits the owner step
  // separately.
  fx.shell().fail("outer_size", "gone", "main");
  fx.shell().fail("set_owner", "no native handle");
  log::Capture capture;
  ASSERT_TRUE(fx.run(open_locate_window_cmd(fx.app(), 1)).ok());
  // The owner failure is logged as a warning in place of being returned to the caller.
  EXPECT_TRUE(capture.contains(log::Level::Warn, "set_owner: no native handle"));
  EXPECT_EQ(fx.shell().event_names(), std::vector<std::string>{"locate:opened"});
}

TEST_F(WindowsTest, CreationAndShowFailuresAnswerInternalAndKeepTheTarget) {
  // Closed first, so the next open has to create the window and meets the injected failure.
  ASSERT_TRUE(fx.on_main([&] { return fx.shell().close("settings"); }).ok());
  // The final 1 limits the failure to one call, which lets the second attempt below get past
  // creation and fail at the focus step.
  fx.shell().fail("create_window", "no display", "settings", 1);
  auto created = open_settings(2, game::GameVariant::Live);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(app_error_display(created.error()), "internal: window shell: no display");
  // The target is stored before the window work begins, so it is still there after a failed
  // creation.
  EXPECT_EQ(consume_pending_settings_game_id(*settings).value().dump(),
            R"({"gameId":2,"variant":"live"})");

  fx.shell().fail("focus", "focus refused", "settings", 1);
  auto shown = open_settings(2, game::GameVariant::Live);
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(app_error_display(shown.error()), "internal: window shell: focus refused");
  // The event comes after show and focus have succeeded, so neither failed attempt may have sent
  // one.
  EXPECT_TRUE(fx.shell().event_names().empty());
}

TEST_F(WindowsTest, OpenMainWindowCreatesItOnceWithItsDefinition) {
  ASSERT_TRUE(fx.on_main([&] { return open_main_window_cmd(fx.app()); }).ok());
  ASSERT_TRUE(fx.on_main([&] { return open_main_window_cmd(fx.app()); }).ok());
  // Two calls, but a single creation: the second one must find the window that the first one made.
  EXPECT_EQ(operation_names("main"), (std::vector<std::string>{"create_window", "show", "focus"}));
  auto window = fx.shell().window("main");
  ASSERT_TRUE(window);
  const auto& d = window->definition;
  EXPECT_EQ(d.page, "src/windows/main/main.html");
  EXPECT_EQ(d.title, "Velkarune Launcher");
  EXPECT_EQ(d.size, (shell::LogicalSize{1200, 800}));
  // Equal to the starting size, so the window can be enlarged but not made smaller than it opens.
  EXPECT_EQ(d.min_size, (shell::LogicalSize{1200, 800}));
  EXPECT_TRUE(d.resizable && d.maximizable && d.minimizable && d.visible && d.center);
  EXPECT_FALSE(d.decorations);
  EXPECT_EQ(d.background, (shell::Rgba{0x0b, 0x0f, 0x1a, 0xff}));

  // The main hook is attached to the created window.
  ASSERT_TRUE(fx.on_main([&] { return close_main_window(fx.app()); }).ok());
  // Closing through the command passes the hook exactly once.
  EXPECT_EQ(main_close_requests, 1);
}

TEST_F(WindowsTest, OpenLoginWindowShowsTheHiddenOneOrCreatesIt) {
  ASSERT_TRUE(fx.on_main([&] { return open_login_window_cmd(fx.app()); }).ok());
  // Set-up leaves the login window hidden, so opening it needs show and focus but no creation.
  EXPECT_EQ(operation_names("login"), (std::vector<std::string>{"show", "focus"}));

  ASSERT_TRUE(fx.on_main([&] { return close_login_window(fx.app()); }).ok());
  fx.shell().clear_log();
  ASSERT_TRUE(fx.on_main([&] { return open_login_window(fx.app()); }).ok());
  // The window is created visible, so focus follows directly without a show step. The main
  // window's definition is visible from the start as well.
  EXPECT_EQ(operation_names("login"), (std::vector<std::string>{"create_window", "focus"}));
  auto window = fx.shell().window("login");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible && window->focused);
  EXPECT_EQ(window->definition.size, (shell::LogicalSize{720, 620}));
  EXPECT_FALSE(window->definition.resizable);
  EXPECT_EQ(window->definition.background, kChildBackground);
}

TEST_F(WindowsTest, CloseCommandsOfMissingWindowsAnswerNull) {
  // The three child windows exist from set-up and have to be closed to reach the missing case.
  for (auto label : {"locate", "install", "settings"}) {
    ASSERT_TRUE(fx.on_main([&] { return fx.shell().close(label); }).ok());
  }
  fx.shell().clear_log();
  EXPECT_EQ(fx.on_main([&] { return close_install_window_cmd(fx.app()); }).value(), nullptr);
  EXPECT_EQ(fx.on_main([&] { return close_locate_window_cmd(fx.app()); }).value(), nullptr);
  EXPECT_EQ(fx.on_main([&] { return close_settings_window_cmd(fx.app()); }).value(), nullptr);
  // A missing window is noticed before the shell is asked to do anything, so no operation is
  // recorded at all.
  EXPECT_TRUE(fx.shell().operations().empty());
}

TEST_F(WindowsTest, OnlyTheSettingsCloseIgnoresAFailedRequest) {
  // Names no window and no count, so it applies to the settings close and to the locate close
  // after it.
  fx.shell().fail("close", "busy");
  // The settings command answers null even though the shell refused, while the locate command
  // below passes the same failure on.
  EXPECT_EQ(fx.on_main([&] { return close_settings_window_cmd(fx.app()); }).value(), nullptr);
  auto locate_closed = fx.on_main([&] { return close_locate_window_cmd(fx.app()); });
  ASSERT_FALSE(locate_closed.ok());
  EXPECT_EQ(app_error_display(locate_closed.error()), "internal: window shell: busy");
}

TEST_F(WindowsTest, BypassingCloseSetsTheFlagOnlyForARealRequest) {
  // The flag is shared by the process and not owned by the fixture, so it gets a known start value
  // here.
  programmatic_close().store(false);
  ASSERT_TRUE(
      fx.on_main([&] { return close_main_window_bypassing_close_handling(fx.app()); }).ok());
  EXPECT_FALSE(programmatic_close().load());  // no "main": nothing to bypass

  ASSERT_TRUE(fx.on_main([&] { return open_main_window(fx.app()); }).ok());
  // Fails one close of main, so the request is really made but does not succeed.
  fx.shell().fail("close", "busy", "main", 1);
  EXPECT_FALSE(
      fx.on_main([&] { return close_main_window_bypassing_close_handling(fx.app()); }).ok());
  // After a failed request the flag must be false again, or a later close of main would still find
  // it set.
  EXPECT_FALSE(programmatic_close().load());
}

TEST(SplashLog, WritesExactlyTheTextAsOneInfoLine) {
  log::Capture capture;
  // The braces would be replaced or rejected if the text were used as a format string, and the
  // quotes would change if it were escaped.
  const std::string text = "update check: none {braces} and \"quotes\"";
  EXPECT_EQ(splash_log(text).value(), nullptr);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Info);
  EXPECT_EQ(records[0].target, "splash");
  EXPECT_EQ(records[0].message, text);
  // The text is the message itself and is not split into fields.
  EXPECT_TRUE(records[0].fields.empty());
}

// The registered bodies read the arguments of the command table; a refused call logs nothing.
TEST_F(WindowsTest, DispatchedCallsReachTheirBodies) {
  ipc::Dispatcher dispatcher(fx.app());
  // Has to run before the calls, since it links the command names to their bodies.
  register_commands(dispatcher);
  // Gives a pair: whether the call succeeded, and its answer or its error.
  auto call = [&](std::string name, Json args) {
    return fx.call(dispatcher, std::move(name), std::move(args));
  };

  EXPECT_EQ(call("open_settings_window_cmd", {{"gameId", 9}, {"variant", "ptr"}}).second, nullptr);
  EXPECT_EQ(call("consume_pending_settings_game_id", Json::object()).second.dump(),
            R"({"gameId":9,"variant":"ptr"})");
  // A missing "variant" is accepted and means "live", as in the direct call.
  EXPECT_EQ(call("open_settings_window_cmd", {{"gameId", 9}}).second, nullptr);
  EXPECT_EQ(call("consume_pending_settings_game_id", Json::object()).second.dump(),
            R"({"gameId":9,"variant":"live"})");
  EXPECT_EQ(call("consume_pending_settings_game_id", Json::object()).second, nullptr);
  // Explicit nulls count as absent values: the call succeeds and leaves no target.
  EXPECT_EQ(call("open_settings_window_cmd", {{"gameId", nullptr}, {"variant", nullptr}}).second,
            nullptr);
  EXPECT_EQ(call("consume_pending_settings_game_id", Json::object()).second, nullptr);
  EXPECT_EQ(call("open_locate_window_cmd", {{"gameId", 3}}).second, nullptr);
  // The locate and install targets are plain numbers, unlike the settings target, which is an
  // object with the variant.
  EXPECT_EQ(call("consume_pending_locate_game_id", Json::object()).second, 3);
  EXPECT_EQ(call("open_install_window_cmd", {{"gameId", 4}}).second, nullptr);
  EXPECT_EQ(call("consume_pending_install_game_id", Json::object()).second, 4);
  EXPECT_EQ(call("close_install_window_cmd", Json::object()).second, nullptr);
  EXPECT_EQ(call("open_login_window_cmd", Json::object()).second, nullptr);
  EXPECT_EQ(call("open_main_window_cmd", Json::object()).second, nullptr);

  // Starts after the calls above, so their records are not counted.
  log::Capture capture;
  EXPECT_EQ(call("splash_log", {{"message", "hello"}}).second, nullptr);
  EXPECT_TRUE(capture.contains(log::Level::Info, "hello"));
  // The message argument is required, so the dispatcher refuses the call and answers with a string
  // describing the error.
  auto refused = call("splash_log", Json::object());
  EXPECT_FALSE(refused.first);
  EXPECT_TRUE(refused.second.is_string());
  // The one record is the "hello" line from before, so the refused call never reached the logging
  // body.
  EXPECT_EQ(capture.records().size(), 1u);
}

}  // namespace
}  // namespace velkarune::windows
