#pragma once
// The steps behind core/logging.h, for core/logging.cpp and its tests only;
// other modules use core/logging.h.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/logging.h"

namespace velkarune::log {

// True when an event of this level and target would be written or recorded by a live Capture.
bool enabled(Level level, std::string_view target);

// Removes the installed logger after its queued lines are written; events then reach only live
// Captures (tests).
void uninstall();

// The log folder: the application-data folder joined with "logs"; none when that folder is unknown.
std::optional<std::filesystem::path> log_dir();

}  // namespace velkarune::log
