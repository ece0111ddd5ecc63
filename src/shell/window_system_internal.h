#pragma once
// The steps behind shell/window_system.h, for shell/window_system.cpp and its tests only;
// other modules use shell/window_system.h.

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/window_system.h"

namespace velkarune::shell {

// The user time in a startup-notification id ("..._TIME<decimal>"), if it carries a valid one.
std::optional<std::uint32_t> startup_id_time(std::string_view startup_id);

// The token a Wayland activation request carries: the XDG token, else the startup id, which GLib
// hands a program alone (GNOME's dash) and which mutter takes as a token too.
std::string_view wayland_activation_token(const Activation& activation);

// The user time of an X11 activation: the startup id's, else the one in a tray host's token (on
// X11 a host hands over a startup id through the token's method).
std::optional<std::uint32_t> x11_user_time(const Activation& activation);

}  // namespace velkarune::shell
