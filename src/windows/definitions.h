#pragma once
// The launcher's windows, their labels and definitions: the ones the start-up creates (through the
// application context) and the ones the back end creates later, "main", and "login", "locate",
// "install" and "settings" when they are missing. Sizes are logical pixels; all of them are
// frameless, shadowed and centred.

#include <optional>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace velkarune::windows {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kLoginLabel = "login";
inline constexpr std::string_view kSplashLabel = "splash";
inline constexpr std::string_view kLocateLabel = "locate";
inline constexpr std::string_view kInstallLabel = "install";
inline constexpr std::string_view kSettingsLabel = "settings";
// Every label, in the order of the permission table.
inline constexpr std::string_view kAllLabels[] = {kInstallLabel, kLocateLabel,   kLoginLabel,
                                                  kMainLabel,    kSettingsLabel, kSplashLabel};

inline constexpr std::string_view kProductName = "Velkarune Launcher";

// #0b0f1a behind the main and splash pages, #0f1927 behind the login and child pages.
inline constexpr shell::Rgba kMainBackground{0x0b, 0x0f, 0x1a, 0xff};
inline constexpr shell::Rgba kChildBackground{0x0f, 0x19, 0x27, 0xff};

shell::WindowDefinition main_window_definition();
// Visible, as the login window is when the back end creates it.
shell::WindowDefinition login_window_definition();
// Hidden, not in the taskbar; none for a label other than locate, install and settings.
std::optional<shell::WindowDefinition> child_window_definition(std::string_view label);

// The windows the start-up creates, in their order: splash (shown, 440 x 320, cannot be
// minimized), then login, locate, install and settings, hidden.
std::vector<shell::WindowDefinition> start_window_definitions();

}  // namespace velkarune::windows
