#pragma once
// The steps behind platform/autostart.h, for platform/autostart.cpp and its tests only;
// other modules use platform/autostart.h.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/autostart.h"

namespace velkarune::platform {

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/autostart; none when neither gives a folder. lookup reads one environment variable.
std::optional<std::filesystem::path> autostart_folder(
    const std::function<std::optional<std::string>(const char*)>& lookup);

}  // namespace velkarune::platform
