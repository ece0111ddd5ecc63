// Real windows made from the definitions: sizes, titles, what exists hidden, owners, and a
// screenshot of every page.
#include <filesystem>

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "integration/shell/gui_support.h"
#include "lib_internal.h"
#include "windows/definitions.h"

namespace velkarune::testing {
namespace {

// The page has loaded; then the loop runs a moment longer so that the view has painted it (the
// web views of unfocused windows under Xvfb do not run animation frames that could tell us).
void wait_painted(Rig& rig, const std::string& label) {
  // A page still loading gives null, which wait_value takes as "not yet" and polls again; a plain
  // false would end the wait at once.
  rig.wait_value(label, "document.readyState === 'complete' ? true : null");
  // The 500 ms end is noticed even with no other event, because spin_until's 10 ms tick wakes the
  // blocking loop iteration.
  auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  spin_until([&] { return std::chrono::steady_clock::now() >= settle; });
}

// The rig gets no adjust function here, so the shell options keep the order of page loads that Rig
// itself sets up.
TEST(WindowsGui, StartWindowsExistWithTheirDefinitionsAndOnlySplashIsMapped) {
  Rig rig(shared_context(), shared_runtime());
  for (const auto& definition : shared_context().windows)
    ASSERT_TRUE(rig.shell->create_window(definition).ok());
  // The vectors compare element by element, so the order of creation counts as well as the set of
  // labels.
  EXPECT_EQ(rig.shell->window_labels(),
            (std::vector<std::string>{"splash", "login", "locate", "install", "settings"}));
  spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(rig.shell->gtk_window("splash"))); });

  struct Expected {
    const char* label;
    const char* title;
    int width, height;
    bool mapped, skip_taskbar;
  };
  // One row per start window; login, for example, must be unmapped and yet not skip the taskbar,
  // unlike the three child windows.
  for (const Expected& e : {Expected{"splash", "Velkarune Launcher", 440, 320, true, false},
                            Expected{"login", "Velkarune Launcher", 720, 620, false, false},
                            Expected{"locate", "Locate game", 840, 600, false, true},
                            Expected{"install", "Install game", 840, 600, false, true},
                            Expected{"settings", "Settings", 900, 600, false, true}}) {
    SCOPED_TRACE(e.label);
    GtkWindow* window = rig.shell->gtk_window(e.label);
    EXPECT_STREQ(gtk_window_get_title(window), e.title);
    // GTK answers with gboolean, an int, so the cast makes both sides bool before they are
    // compared.
    EXPECT_EQ(static_cast<bool>(gtk_widget_get_mapped(GTK_WIDGET(window))), e.mapped);
    EXPECT_TRUE(gtk_widget_get_realized(GTK_WIDGET(window)));  // it has its X window
    EXPECT_EQ(static_cast<bool>(gtk_window_get_skip_taskbar_hint(window)), e.skip_taskbar);
    EXPECT_FALSE(gtk_window_get_decorated(window));
    EXPECT_FALSE(gtk_window_get_resizable(window));
    auto size = rig.shell->outer_size(e.label);
    // Fatal, because the next line dereferences the result; a failure here also ends the test for
    // the remaining rows.
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(*size, (shell::PhysicalSize{e.width, e.height}));
  }
  // Splash is centred on the 1920 x 1080 screen.
  auto position = rig.shell->outer_position("splash");
  ASSERT_TRUE(position.ok());
  // That is (740, 380), which holds only on a display of exactly this size.
  EXPECT_EQ(*position, (shell::PhysicalPosition{(1920 - 440) / 2, (1080 - 320) / 2}));
}

// The window's web view; none while its page waits.
WebKitWebView* view_of(Rig& rig, const std::string& label) {
  // The view is looked up afresh on every call, since a waiting window gets its child only later.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(rig.shell->gtk_window(label)));
  return child ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// The address is checked once, without waiting, so a window that has no view yet gives false at
// once and no script is run in it. Only the document's readiness is waited for.
bool page_complete(Rig& rig, const std::string& label, const std::string& page) {
  const char* uri = view_of(rig, label) ? webkit_web_view_get_uri(view_of(rig, label)) : nullptr;
  return uri && std::string_view(uri).ends_with(page) &&
         rig.wait_value(label, "document.readyState === 'complete' ? true : null") == Json(true);
}

// order_start_pages changes the shell options before the shell is built, so it governs every
// window created below.
TEST(WindowsGui,
     InTheLaunchersOrderSplashLoadsAloneUncompositedThenLoginWhileChildPagesWaitForTheirFirstUse) {
  Rig rig(shared_context(), shared_runtime(), order_start_pages);
  for (const auto& definition : shared_context().windows)
    ASSERT_TRUE(rig.shell->create_window(definition).ok());
  ASSERT_NE(view_of(rig, "splash"), nullptr);
  for (const char* label : {"login", "locate", "install", "settings"})
    EXPECT_EQ(view_of(rig, label), nullptr) << label;
  // Reads the settings of an existing view, so it may be called for login only once that page has
  // begun.
  const auto policy = [&](const char* label) {
    return webkit_settings_get_hardware_acceleration_policy(
        webkit_web_view_get_settings(view_of(rig, label)));
  };
  EXPECT_EQ(policy("splash"), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A waiting window is already there as the start made it.
  EXPECT_EQ(*rig.shell->outer_size("locate"), (shell::PhysicalSize{840, 600}));
  EXPECT_TRUE(gtk_widget_get_realized(GTK_WIDGET(rig.shell->gtk_window("settings"))));

  struct Seen {
    bool splash_loaded = false;
    bool splash_loaded_while_login_waited = false;
  } seen;
  // Connected before the test spins the loop, so that the end of the splash's load is still to
  // come when the handler is in place.
  g_signal_connect(view_of(rig, "splash"), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED)
                       static_cast<Seen*>(data)->splash_loaded = true;
                   }),
                   &seen);
  // The predicate runs between loop iterations. If one iteration both finishes the splash and
  // creates login's view, the next check returns true and the flag stays false. If login came an
  // iteration later, a check would find splash_loaded set with no login view, and copy true into
  // the flag.
  spin_until([&] {
    if (view_of(rig, "login")) return true;
    seen.splash_loaded_while_login_waited = seen.splash_loaded;
    return false;
  });
  // Login begins with the splash's load end (the shell's handler runs before this test's), not
  // later.
  EXPECT_FALSE(seen.splash_loaded_while_login_waited);
  EXPECT_TRUE(page_complete(rig, "login", "src/windows/login/login.html"));
  EXPECT_TRUE(page_complete(rig, "splash", "src/windows/splash/splash.html"));
  EXPECT_NE(policy("login"),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);  // the other pages keep the compositor
  // Checked after both start pages are complete, so neither load may have set off a child page.
  for (const char* label : {"locate", "install", "settings"})
    EXPECT_EQ(view_of(rig, label), nullptr) << label;

  // Each first use loads the page: a show, a reload (the open commands' way), a script.
  ASSERT_TRUE(rig.shell->show("locate").ok());
  ASSERT_TRUE(rig.shell->reload("install").ok());
  // This is the shell's own eval, which reports only success, not the rig's, which waits for the
  // page's value.
  ASSERT_TRUE(rig.shell->eval("settings", "window.location.reload();").ok());
  EXPECT_TRUE(page_complete(rig, "locate", "src/windows/locate/locate.html"));
  EXPECT_TRUE(page_complete(rig, "install", "src/windows/install/install.html"));
  EXPECT_TRUE(page_complete(rig, "settings", "src/windows/settings/settings.html"));
}

TEST(WindowsGui, ASplashClosedBeforeItsPageLoadedHoldsBackNoOtherPage) {
  Rig rig(shared_context(), shared_runtime(), order_start_pages);
  for (const auto& definition : shared_context().windows)
    ASSERT_TRUE(rig.shell->create_window(definition).ok());
  ASSERT_TRUE(rig.shell->close("splash").ok());  // a start to the tray
  // Nothing spins the loop between the close and this check, so login's view has to exist by the
  // time close returns.
  EXPECT_NE(view_of(rig, "login"), nullptr);
  EXPECT_EQ(view_of(rig, "settings"), nullptr);
  EXPECT_TRUE(page_complete(rig, "login", "src/windows/login/login.html"));
}

TEST(WindowsGui, OwnedWindowStaysOverItsOwnerAndGoesWithIt) {
  Rig rig(shared_context(), shared_runtime());
  ASSERT_TRUE(rig.shell->create_window(windows::main_window_definition()).ok());
  auto child = windows::child_window_definition("settings");
  ASSERT_TRUE(child);
  ASSERT_TRUE(rig.shell->create_window(*child).ok());
  ASSERT_TRUE(rig.shell->set_owner("settings", "main").ok());
  EXPECT_EQ(gtk_window_get_transient_for(rig.shell->gtk_window("settings")),
            rig.shell->gtk_window("main"));
  std::vector<std::string> destroyed;
  // The hook is called for other events too and must answer each with a decision; only the
  // destruction is recorded.
  rig.shell->on_window_event("settings", [&](std::string_view label, shell::WindowEvent event) {
    if (event == shell::WindowEvent::Destroyed) destroyed.emplace_back(label);
    return shell::CloseDecision::Allow;
  });
  // No hook is set on main in this rig, so nothing here holds its close back.
  ASSERT_TRUE(rig.shell->close("main").ok());
  // The whole list is compared, so a second Destroyed event for settings would fail as surely as
  // none.
  EXPECT_EQ(destroyed, std::vector<std::string>{"settings"});
  EXPECT_TRUE(rig.shell->window_labels().empty());
}

TEST(WindowsGui, ScreenshotOfEveryWindow) {
  std::filesystem::create_directories(ARTIFACTS_DIR);
  Rig rig(shared_context(), shared_runtime());
  // A copy, because the context is const and shared by the tests, and main is not among its start
  // windows.
  std::vector<shell::WindowDefinition> definitions = shared_context().windows;
  definitions.push_back(windows::main_window_definition());
  for (const auto& definition : definitions) {
    SCOPED_TRACE(definition.label);
    ASSERT_TRUE(rig.shell->create_window(definition).ok());
    ASSERT_TRUE(rig.shell->show(definition.label).ok());
    ASSERT_TRUE(rig.shell->focus(definition.label).ok());
    // The capture needs a mapped X window, and mapped does not yet mean painted, hence the two
    // waits in this order.
    spin_until(
        [&] { return gtk_widget_get_mapped(GTK_WIDGET(rig.shell->gtk_window(definition.label))); });
    wait_painted(rig, definition.label);
    std::string file = std::string(ARTIFACTS_DIR) + "/" + definition.label + ".png";
    // run_command keeps the main loop turning while the tool runs, so the window can still answer
    // and redraw during the capture.
    EXPECT_EQ(
        run_command("import -window " + std::to_string(rig.xid(definition.label)) + " " + file), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    // Hidden rather than closed, so it cannot cover the next window while the rig keeps it until
    // the test ends.
    ASSERT_TRUE(rig.shell->hide(definition.label).ok());
  }
}

}  // namespace
}  // namespace velkarune::testing
