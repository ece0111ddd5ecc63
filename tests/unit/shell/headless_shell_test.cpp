/*
 * Drives the headless shell through its public calls: windows are made from a definition, changed
 * by operations, and checked through window snapshots, the operation log and the event list. Each
 * test builds its own shell, so windows, handlers and scripted failures do not pass from one test
 * to the next. Refused calls come back as results carrying an error text, which the tests compare.
 * Several tests compare the whole log as one list, so an extra, missing or reordered operation
 * fails them.
 */
#include "shell/headless_shell.h"

#include <gtest/gtest.h>

namespace velkarune::shell {
namespace {

// The label also fixes the page: "main" gives src/windows/main/main.html. The page is built from
// d.label because the parameter has been moved from by then. The fixed 840 x 600 size is what the
// centring check below counts on.
WindowDefinition definition(std::string label, bool visible = true) {
  WindowDefinition d;
  d.label = std::move(label);
  d.page = "src/windows/" + d.label + "/" + d.label + ".html";
  d.title = "Velkarune Launcher";
  d.size = {840, 600};
  d.visible = visible;
  return d;
}

// Joins name and label, as in "show:settings", so one comparison covers what ran, on which window
// and in what order. Errors and details are left out; tests read those from operations().
std::vector<std::string> operation_names(const HeadlessShell& shell) {
  std::vector<std::string> names;
  for (const auto& op : shell.operations()) names.push_back(op.name + ":" + op.label);
  return names;
}

using Names = std::vector<std::string>;

TEST(HeadlessShell, CreatesWindowsFromTheirDefinitionWithUniqueLabels) {
  HeadlessShell shell;
  ASSERT_TRUE(shell.create_window(definition("main")).ok());
  ASSERT_TRUE(shell.create_window(definition("locate", false)).ok());

  auto main = shell.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  // main keeps the focus because the second window is created hidden; a visible one would have
  // taken it, as the focus test below shows.
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->definition.page, "src/windows/main/main.html");
  // (1920 - 840) / 2 = 540 and (1080 - 600) / 2 = 240.
  EXPECT_EQ(main->position, (PhysicalPosition{540, 240}));  // centred on the 1920 x 1080 screen
  EXPECT_EQ(main->size, (PhysicalSize{840, 600}));
  EXPECT_FALSE(shell.window("locate")->visible);
  EXPECT_EQ(*shell.scale_factor("main"), 1.0);
  // The expected order is alphabetical, not the order of creation: main was made first and comes
  // second.
  EXPECT_EQ(shell.window_labels(), (Names{"locate", "main"}));

  auto again = shell.create_window(definition("main"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "a window with the label `main` already exists");
  // The refused creation is logged too, with the same text, so an entry in the log does not mean
  // that the operation succeeded.
  EXPECT_EQ(shell.operations().back().error, again.error());
}

TEST(HeadlessShell, RecordsOperationsInOrderWithTheirResult) {
  HeadlessShell shell;
  (void)shell.create_window(definition("main", false));
  (void)shell.create_window(definition("settings", false));
  ASSERT_TRUE(shell.show("settings").ok());
  ASSERT_TRUE(shell.focus("settings").ok());
  ASSERT_TRUE(shell.set_owner("settings", "main").ok());
  ASSERT_TRUE(shell.set_logical_position("settings", 10.4, 20.6).ok());
  ASSERT_TRUE(shell.eval("settings", "window.location.reload();").ok());
  ASSERT_TRUE(shell.hide("settings").ok());
  // An unknown label gives a failure, and the call still ends up in the log as its last entry.
  auto missing = shell.show("nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "window not found: nowhere");

  EXPECT_EQ(operation_names(shell),
            (Names{"create_window:main", "create_window:settings", "show:settings",
                   "focus:settings", "set_owner:settings", "set_logical_position:settings",
                   "eval:settings", "hide:settings", "show:nowhere"}));
  auto settings = *shell.window("settings");
  EXPECT_FALSE(settings.visible);
  // Hiding also takes the focus away that focus() had given to this window.
  EXPECT_FALSE(settings.focused);
  EXPECT_EQ(settings.owner, "main");
  // With a scale factor of 1.0 only the rounding shows: 10.4 goes down to 10 and 20.6 up to 21.
  // Cutting off the fraction would give 20.
  EXPECT_EQ(settings.position, (PhysicalPosition{10, 21}));
  EXPECT_EQ(settings.scripts, (Names{"window.location.reload();"}));
  // Index 4 is set_owner: two creations, show and focus come before it.
  EXPECT_EQ(shell.operations()[4].detail, (OrderedJson{{"parent", "main"}}));
}

TEST(HeadlessShell, FocusMovesBetweenWindows) {
  HeadlessShell shell;
  (void)shell.create_window(definition("main"));
  (void)shell.create_window(definition("login"));
  // The second window is visible, so creating it has already moved the focus away from main.
  EXPECT_FALSE(shell.window("main")->focused);
  (void)shell.focus("main");
  EXPECT_TRUE(shell.window("main")->focused);
  EXPECT_FALSE(shell.window("login")->focused);
}

TEST(HeadlessShell, ACloseRequestRunsTheHandlerWhichMayPreventIt) {
  HeadlessShell shell;
  (void)shell.create_window(definition("main"));
  std::vector<WindowEvent> seen;
  // The handler captures this by reference, so changing it later changes the answer without
  // registering a new handler.
  CloseDecision decision = CloseDecision::Prevent;
  shell.on_window_event("main", [&](std::string_view label, WindowEvent event) {
    EXPECT_EQ(label, "main");
    seen.push_back(event);
    return decision;
  });

  // The call succeeds although the handler prevents the close: the result says that the request
  // was made, not that the window is gone.
  ASSERT_TRUE(shell.user_close("main").ok());
  EXPECT_TRUE(shell.has_window("main"));

  decision = CloseDecision::Allow;
  ASSERT_TRUE(shell.close("main").ok());
  EXPECT_FALSE(shell.has_window("main"));
  // The prevented user_close gives one request; the allowed close gives a second request and then
  // Destroyed.
  EXPECT_EQ(seen, (std::vector{WindowEvent::CloseRequested, WindowEvent::CloseRequested,
                               WindowEvent::Destroyed}));
  EXPECT_EQ(operation_names(shell),
            (Names{"create_window:main", "user_close:main", "close:main", "destroyed:main"}));

  // The label is free again, and the old handler is gone with the window.
  ASSERT_TRUE(shell.create_window(definition("main")).ok());
  ASSERT_TRUE(shell.close("main").ok());
  // Had the old handler survived, closing the new window would have raised the count to 5 with
  // another request and another Destroyed.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(HeadlessShell, DestroyingAnOwnerDestroysTheWindowsItOwns) {
  HeadlessShell shell;
  (void)shell.create_window(definition("main"));
  (void)shell.create_window(definition("install"));
  (void)shell.create_window(definition("splash"));
  (void)shell.set_owner("install", "main");
  int install_destroyed = 0;
  shell.on_window_event("install", [&](std::string_view, WindowEvent event) {
    // Counts Destroyed alone, so the test does not depend on whether an owned window is also asked
    // to close.
    if (event == WindowEvent::Destroyed) ++install_destroyed;
    return CloseDecision::Allow;
  });
  ASSERT_TRUE(shell.close("main").ok());
  // splash has no owner and stays; install goes with main.
  EXPECT_EQ(shell.window_labels(), (Names{"splash"}));
  EXPECT_EQ(install_destroyed, 1);
}

TEST(HeadlessShell, ScriptedFailuresHitTheChosenOperationsOnly) {
  HeadlessShell shell;
  (void)shell.create_window(definition("main"));
  (void)shell.create_window(definition("login"));
  // The first failure is bound to one label and one call. The second names neither, so it hits
  // outer_size on both windows until clear_failures().
  shell.fail("show", "no display", "login", 1);
  shell.fail("outer_size", "gone");

  auto shown = shell.show("login");
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), "no display");
  EXPECT_TRUE(shell.show("main").ok());
  EXPECT_TRUE(shell.show("login").ok());  // the failure was for one call
  EXPECT_EQ(shell.outer_size("main").error(), "gone");
  EXPECT_EQ(shell.outer_size("login").error(), "gone");
  // Failures are matched by operation name, so a script for outer_size leaves outer_position
  // alone.
  EXPECT_TRUE(shell.outer_position("main").ok());

  shell.clear_failures();
  EXPECT_TRUE(shell.outer_size("main").ok());
}

TEST(HeadlessShell, AFailedCloseLeavesTheWindowAndSkipsTheHandler) {
  HeadlessShell shell;
  (void)shell.create_window(definition("settings"));
  // Stays false only if the scripted failure comes before the handler is asked.
  bool asked = false;
  shell.on_window_event("settings", [&](std::string_view, WindowEvent) {
    asked = true;
    return CloseDecision::Allow;
  });
  shell.fail("close", "busy");
  EXPECT_FALSE(shell.close("settings").ok());
  EXPECT_TRUE(shell.has_window("settings"));
  EXPECT_FALSE(asked);
}

TEST(HeadlessShell, RecordsEventsAndTellsTheListeners) {
  HeadlessShell shell;
  std::vector<std::string> heard;
  // Both listeners append to the same list, so the order between events and operations is checked
  // as well.
  shell.set_event_listener([&](const HeadlessShell::Event& event) { heard.push_back(event.name); });
  shell.set_operation_listener(
      [&](const HeadlessShell::Operation& op) { heard.push_back(op.name); });

  ASSERT_TRUE(shell
                  .emit("settings:changed",
                        OrderedJson{{"key", "allow_multiple_launches"}, {"value", true}})
                  .ok());
  // For emit the last argument is matched against the event name, as there is no window label. The
  // failed event is neither kept nor passed to the listener.
  shell.fail("emit", "no pages", "locate:opened");
  EXPECT_FALSE(shell.emit("locate:opened", nullptr).ok());
  (void)shell.create_window(definition("main"));

  EXPECT_EQ(shell.event_names(), (Names{"settings:changed"}));
  EXPECT_EQ(shell.events()[0].payload.dump(), R"({"key":"allow_multiple_launches","value":true})");
  EXPECT_EQ(heard, (Names{"settings:changed", "create_window"}));
}

TEST(HeadlessShell, ExitRunsTheHandlerFirstAndKeepsTheCode) {
  HeadlessShell shell;
  std::optional<int> seen_before;
  shell.on_exit_requested([&](int code) {
    // Read from inside the handler, where the code is expected to be still empty: the shell sets
    // it after the handler has run.
    seen_before = shell.exit_code();
    EXPECT_EQ(code, 3);
  });
  EXPECT_FALSE(shell.exit_code());
  shell.request_exit(3);
  EXPECT_FALSE(seen_before);
  EXPECT_EQ(shell.exit_code(), 3);
  EXPECT_EQ(shell.operations().back().name, "exit");
}

TEST(HeadlessShell, KeepsOneTrayAndRoutesItsClicks) {
  HeadlessShell shell;
  EXPECT_FALSE(shell.click_tray(TrayEvent::Activate));
  std::vector<std::string> clicks;
  TrayDefinition tray{"main-tray", "Velkarune Launcher", {{"show", "Show"}, {"quit", "Quit"}}};
  ASSERT_TRUE(shell
                  .create_tray(
                      tray,
                      [&](TrayEvent event) {
                        clicks.push_back(event == TrayEvent::Activate ? "activate" : "other");
                      },
                      [&](std::string_view id) { clicks.emplace_back(id); })
                  .ok());
  // The second tray is refused and must not disturb the first: its callbacks are empty, yet the
  // clicks below still arrive in the list.
  EXPECT_FALSE(shell.create_tray(tray, {}, {}).ok());
  EXPECT_EQ(shell.tray()->menu.size(), 2u);
  EXPECT_TRUE(shell.click_tray(TrayEvent::Activate));
  EXPECT_TRUE(shell.choose_tray_menu("quit"));
  EXPECT_EQ(clicks, (Names{"activate", "quit"}));
}

}  // namespace
}  // namespace velkarune::shell

namespace velkarune::shell {
namespace {

// The harness's shell: its listeners see everything, in order, and it keeps nothing of it, so a
// long run (a paused download's progress events) grows by nothing.
TEST(HeadlessShell, KeepingNothingStillHandsEverythingToTheListeners) {
  HeadlessShell shell(HeadlessShell::Keep::Nothing);
  std::vector<std::string> seen;
  shell.set_operation_listener(
      [&seen](const HeadlessShell::Operation& op) { seen.push_back(op.name); });
  shell.set_event_listener(
      [&seen](const HeadlessShell::Event& event) { seen.push_back(event.name); });
  ASSERT_TRUE(shell.create_window(definition("main")).ok());
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(shell.emit("download:progress", OrderedJson{{"n", i}}).ok());
  ASSERT_TRUE(shell.eval("main", "window.x = 1;").ok());
  // One creation, 1000 events and one eval make 1002.
  ASSERT_EQ(seen.size(), 1002u);
  EXPECT_EQ(seen.front(), "create_window");
  // Index 0 is the creation, so index 500 is the event with n = 499.
  EXPECT_EQ(seen[500], "download:progress");
  EXPECT_EQ(seen.back(), "eval");
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(shell.operations().empty());
  // The script text is dropped from the window snapshot too, not just from the operation log.
  EXPECT_TRUE(shell.window("main")->scripts.empty());
  EXPECT_TRUE(shell.window("main")->visible);  // the windows' state is still kept
}

}  // namespace
}  // namespace velkarune::shell
