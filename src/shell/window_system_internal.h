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

}  // namespace velkarune::shell
