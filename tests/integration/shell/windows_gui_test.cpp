// Real windows made from the definitions: sizes, titles, what exists hidden, owners, and a
// screenshot of every page.
#include <filesystem>

#include <gtest/gtest.h>

#include "integration/shell/gui_support.h"
#include "windows/definitions.h"

namespace velkarune::testing {
namespace {

// The page has loaded; then the loop runs a moment longer so that the view has painted it (the
// web views of unfocused windows under Xvfb do not run animation frames that could tell us).
void wait_painted(Rig& rig, const std::string& label) {
  rig.wait_value(label, "document.readyState === 'complete' ? true : null");
  auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  spin_until([&] { return std::chrono::steady_clock::now() >= settle; });
}

TEST(WindowsGui, StartWindowsExistWithTheirDefinitionsAndOnlySplashIsMapped) {
  Rig rig(shared_context(), shared_runtime());
  for (const auto& definition : shared_context().windows) ASSERT_TRUE(rig.shell->create_window(definition).ok());
  EXPECT_EQ(rig.shell->window_labels(),
            (std::vector<std::string>{"splash", "login", "locate", "install", "settings"}));
  spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(rig.shell->gtk_window("splash"))); });

  struct Expected {
    const char* label;
    const char* title;
    int width, height;
    bool mapped, skip_taskbar;
  };
  for (const Expected& e : {Expected{"splash", "Velkarune Launcher", 440, 320, true, false},
                            Expected{"login", "Velkarune Launcher", 720, 620, false, false},
                            Expected{"locate", "Locate game", 840, 600, false, true},
                            Expected{"install", "Install game", 840, 600, false, true},
                            Expected{"settings", "Settings", 900, 600, false, true}}) {
    SCOPED_TRACE(e.label);
    GtkWindow* window = rig.shell->gtk_window(e.label);
    EXPECT_STREQ(gtk_window_get_title(window), e.title);
    EXPECT_EQ(static_cast<bool>(gtk_widget_get_mapped(GTK_WIDGET(window))), e.mapped);
    EXPECT_TRUE(gtk_widget_get_realized(GTK_WIDGET(window)));  // it has its X window
    EXPECT_EQ(static_cast<bool>(gtk_window_get_skip_taskbar_hint(window)), e.skip_taskbar);
    EXPECT_FALSE(gtk_window_get_decorated(window));
    EXPECT_FALSE(gtk_window_get_resizable(window));
    auto size = rig.shell->outer_size(e.label);
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(*size, (shell::PhysicalSize{e.width, e.height}));
  }
  // Splash is centred on the 1920 x 1080 screen.
  auto position = rig.shell->outer_position("splash");
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(*position, (shell::PhysicalPosition{(1920 - 440) / 2, (1080 - 320) / 2}));
}

TEST(WindowsGui, OwnedWindowStaysOverItsOwnerAndGoesWithIt) {
  Rig rig(shared_context(), shared_runtime());
  ASSERT_TRUE(rig.shell->create_window(windows::main_window_definition()).ok());
  auto child = windows::child_window_definition("settings");
  ASSERT_TRUE(child);
  ASSERT_TRUE(rig.shell->create_window(*child).ok());
  ASSERT_TRUE(rig.shell->set_owner("settings", "main").ok());
  EXPECT_EQ(gtk_window_get_transient_for(rig.shell->gtk_window("settings")), rig.shell->gtk_window("main"));
  std::vector<std::string> destroyed;
  rig.shell->on_window_event("settings", [&](std::string_view label, shell::WindowEvent event) {
    if (event == shell::WindowEvent::Destroyed) destroyed.emplace_back(label);
    return shell::CloseDecision::Allow;
  });
  ASSERT_TRUE(rig.shell->close("main").ok());
  EXPECT_EQ(destroyed, std::vector<std::string>{"settings"});
  EXPECT_TRUE(rig.shell->window_labels().empty());
}

TEST(WindowsGui, ScreenshotOfEveryWindow) {
  std::filesystem::create_directories(ARTIFACTS_DIR);
  Rig rig(shared_context(), shared_runtime());
  std::vector<shell::WindowDefinition> definitions = shared_context().windows;
  definitions.push_back(windows::main_window_definition());
  for (const auto& definition : definitions) {
    SCOPED_TRACE(definition.label);
    ASSERT_TRUE(rig.shell->create_window(definition).ok());
    ASSERT_TRUE(rig.shell->show(definition.label).ok());
    ASSERT_TRUE(rig.shell->focus(definition.label).ok());
    spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(rig.shell->gtk_window(definition.label))); });
    wait_painted(rig, definition.label);
    std::string file = std::string(ARTIFACTS_DIR) + "/" + definition.label + ".png";
    EXPECT_EQ(run_command("import -window " + std::to_string(rig.xid(definition.label)) + " " + file), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_TRUE(rig.shell->hide(definition.label).ok());
  }
}

}  // namespace
}  // namespace velkarune::testing
