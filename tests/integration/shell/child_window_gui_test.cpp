// A child window opened from a page: the settings window comes up over "main", owned by it, and
// its close tells the main page and gives "main" the focus back.
#include <gtest/gtest.h>

#include "close_handling.h"
#include "integration/shell/gui_support.h"
#include "windows/commands.h"
#include "windows/definitions.h"
#include "windows/routines.h"

namespace velkarune::testing {
namespace {

TEST(ChildWindowGui, SettingsOpensOverMainAndItsCloseFocusesMain) {
  Rig rig(shared_context(), shared_runtime());
  windows::register_commands(*rig.dispatcher);
  ASSERT_TRUE(rig.state().manage(std::make_shared<windows::PendingSettingsTarget>()));
  ASSERT_TRUE(
      rig.state().manage(std::make_shared<windows::WindowEventHooks>(close_handling_hooks())));
  shell::WindowDefinition main = windows::main_window_definition();
  main.page = "__test__/bridge.html";
  ASSERT_TRUE(rig.shell->create_window(main).ok());
  auto settings = windows::child_window_definition("settings");
  ASSERT_TRUE(settings);
  settings->page = "__test__/bridge.html";
  ASSERT_TRUE(rig.shell->create_window(*settings).ok());  // hidden, as at start
  windows::attach_secondary_hook(*rig.app, "settings", "settings:closed");
  ASSERT_EQ(rig.wait_value("main", "window.shellTest && window.shellTest.hasBridge"), Json(true));
  ASSERT_TRUE(rig.eval("main",
                       "shellTest.listen('opened', 'settings:opened'), "
                       "shellTest.listen('closed', 'settings:closed'), true"));
  ASSERT_EQ(rig.result("main", "closed")["ok"], true);

  // The open command reloads the hidden settings page: mark its document to know the new one.
  ASSERT_EQ(rig.wait_value("settings", "window.shellTest && window.shellTest.hasBridge"),
            Json(true));
  ASSERT_TRUE(rig.eval("settings", "window.beforeReload = true"));
  ASSERT_TRUE(
      rig.eval("main", "shellTest.call('open', 'open_settings_window_cmd', {gameId: null}), true"));
  EXPECT_EQ(rig.result("main", "open"), Json({{"ok", true}, {"value", nullptr}}));
  GtkWindow* child = rig.shell->gtk_window("settings");
  GtkWindow* parent = rig.shell->gtk_window("main");
  spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(child)); });
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(child)));
  EXPECT_EQ(gtk_window_get_transient_for(child), parent);
  EXPECT_EQ(rig.wait_value("main", "shellTest.events[0]")["event"], "settings:opened");

  // The settings page closes its own window.
  ASSERT_EQ(rig.wait_value(
                "settings",
                "(!window.beforeReload && window.shellTest && window.shellTest.hasBridge) || null"),
            Json(true));
  ASSERT_TRUE(
      rig.run_later("settings", "shellTest.call('c', 'plugin:window|close', {label: 'settings'})"));
  spin_until([&] { return !rig.shell->has_window("settings"); });
  EXPECT_FALSE(rig.shell->has_window("settings"));
  EXPECT_EQ(rig.wait_value("main", "shellTest.events[1]")["event"], "settings:closed");
  spin_until([&] { return gtk_window_is_active(parent); });
  EXPECT_TRUE(gtk_window_is_active(parent));
}

}  // namespace
}  // namespace velkarune::testing
