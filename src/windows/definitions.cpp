/*
 * Builds the definitions from which the launcher's windows are created; nothing here creates a
 * window. The main and login definitions come out visible and the child ones hidden, because the
 * code that opens a child shows it only after placing it. The start-up list reuses the same
 * builders and changes only login's visibility.
 */
#include "windows/definitions.h"

#include <fmt/format.h>

namespace velkarune::windows {

namespace {

// The page of a label: "src/windows/<label>/<label>.html".
std::string window_page(std::string_view label) {
  return fmt::format("src/windows/{0}/{0}.html", label);
}

}  // namespace

shell::WindowDefinition main_window_definition() {
  shell::WindowDefinition d;
  d.label = kMainLabel;
  d.page = window_page(kMainLabel);
  d.title = kProductName;
  d.size = {1200, 800};
  // Equal to the size, so the window can grow but not shrink below where it starts.
  d.min_size = shell::LogicalSize{1200, 800};
  d.visible = true;
  d.resizable = true;
  d.maximizable = true;
  d.minimizable = true;
  d.background = kMainBackground;
  return d;
}

shell::WindowDefinition login_window_definition() {
  shell::WindowDefinition d;
  d.label = kLoginLabel;
  d.page = window_page(kLoginLabel);
  d.title = kProductName;
  d.size = {720, 620};
  d.min_size = shell::LogicalSize{720, 620};
  // open_login_window only focuses a window it has just created, so the window has to be created
  // visible.
  d.visible = true;
  d.resizable = false;
  d.maximizable = false;
  d.background = kChildBackground;
  return d;
}

namespace {

shell::WindowDefinition splash_window_definition() {
  shell::WindowDefinition d;
  d.label = kSplashLabel;
  d.page = window_page(kSplashLabel);
  d.title = kProductName;
  d.size = {440, 320};
  d.visible = true;
  d.minimizable = false;
  d.background = kMainBackground;
  return d;
}

}  // namespace

std::optional<shell::WindowDefinition> child_window_definition(std::string_view label) {
  // An unknown label returns before the shared fields are filled in, so a caller may dereference
  // the result only for the three labels tested here.
  shell::WindowDefinition d;
  if (label == kLocateLabel) {
    d.title = "Locate game";
    d.size = {840, 600};
  } else if (label == kInstallLabel) {
    d.title = "Install game";
    d.size = {840, 600};
  } else if (label == kSettingsLabel) {
    d.title = "Settings";
    d.size = {900, 600};
  } else {
    return std::nullopt;
  }
  d.label = label;
  d.page = window_page(label);
  d.min_size = d.size;
  d.visible = false;
  d.resizable = false;
  d.maximizable = false;
  d.skip_taskbar = true;
  d.background = kChildBackground;
  return d;
}

std::vector<shell::WindowDefinition> start_window_definitions() {
  shell::WindowDefinition login = login_window_definition();
  login.visible = false;
  return {splash_window_definition(), std::move(login), *child_window_definition(kLocateLabel),
          *child_window_definition(kInstallLabel), *child_window_definition(kSettingsLabel)};
}

}  // namespace velkarune::windows
