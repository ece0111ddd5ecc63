#pragma once
// The steps behind core/log_file.h, for core/log_file.cpp and its tests only;
// other modules use core/log_file.h.

#include <chrono>
#include <string>

#include "core/log_file.h"

namespace velkarune::log {

// The file name for a UTC day: "velkarune-launcher.YYYY-MM-DD.log".
std::string log_file_name(std::chrono::system_clock::time_point time);

}  // namespace velkarune::log
