// The close handling of "main" on a real window: the window manager's close holds the window and
// asks the page for the close dialog until the player's choice is stored; then it hides to the
// tray, or, with "quit", ends the event loop with 0.
#include <gtest/gtest.h>

#include "close_handling_internal.h"
#include "integration/shell/gui_support.h"
#include "settings/commands.h"
#include "windows/definitions.h"

namespace velkarune::testing {
namespace {

TEST(CloseGui, ManualCloseOfMainFollowsTheStoredChoice) {
  Rig rig(shared_context(), shared_runtime());
  settings::register_commands(*rig.dispatcher);
  shell::WindowDefinition main = windows::main_window_definition();
  main.page = "__test__/bridge.html";  // the test page stands in for the main page's dialog
  ASSERT_TRUE(rig.shell->create_window(main).ok());
  App& app = *rig.app;
  rig.shell->set_tray_host_present(true);  // a desktop with a tray (tray_host.sh plays one without)
  rig.shell->on_window_event("main", [&app](std::string_view, shell::WindowEvent e) {
    return on_main_window_event(app, e);
  });
  ASSERT_EQ(rig.wait_value("main", "window.shellTest && window.shellTest.hasBridge"), Json(true));
  ASSERT_TRUE(rig.eval("main", "shellTest.listen('sub', 'close-dialog:show'), true"));
  ASSERT_EQ(rig.result("main", "sub")["ok"], true);
  GtkWidget* widget = GTK_WIDGET(rig.shell->gtk_window("main"));
  spin_until([&] { return gtk_widget_get_mapped(widget); });
  auto close_by_hand = [&] {
    std::string id = std::to_string(rig.xid("main"));
    ASSERT_EQ(run_command("xdotool windowactivate --sync " + id + " key --clearmodifiers alt+F4"),
              0);
  };

  // No choice stored: every manual close asks again and the window stays.
  close_by_hand();
  EXPECT_EQ(rig.wait_value("main", "shellTest.events[0]")["event"], "close-dialog:show");
  close_by_hand();
  EXPECT_EQ(rig.wait_value("main", "shellTest.events[1]")["event"], "close-dialog:show");
  EXPECT_TRUE(gtk_widget_get_mapped(widget));

  // The dialog's answer, in the page's order, then its own close: hidden to the tray.
  ASSERT_TRUE(rig.eval(
      "main", "shellTest.call('b', 'set_close_behavior', {value: 'minimize_to_tray'}), true"));
  ASSERT_EQ(rig.result("main", "b")["ok"], true);
  ASSERT_TRUE(
      rig.eval("main", "shellTest.call('d', 'set_dismissed_close_dialog', {value: true}), true"));
  ASSERT_EQ(rig.result("main", "d")["ok"], true);
  ASSERT_TRUE(
      rig.eval("main", "shellTest.call('c', 'plugin:window|close', {label: 'main'}), true"));
  spin_until([&] { return !gtk_widget_get_mapped(widget); });
  EXPECT_FALSE(gtk_widget_get_mapped(widget));
  EXPECT_TRUE(rig.shell->has_window("main"));

  // Shown again and closed by hand with "quit" stored: the loop is asked to exit with 0.
  ASSERT_TRUE(rig.eval("main", "shellTest.call('q', 'set_close_behavior', {value: 'quit'}), true"));
  ASSERT_EQ(rig.result("main", "q")["ok"], true);
  int exit_code = -1;
  rig.shell->on_exit_requested([&](int code) { exit_code = code; });
  ASSERT_TRUE(rig.shell->show("main").ok());
  spin_until([&] { return gtk_widget_get_mapped(widget); });
  close_by_hand();
  spin_until([&] { return exit_code != -1; });
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(rig.eval("main", "shellTest.events.length"), Json(2));
}

}  // namespace
}  // namespace velkarune::testing
