#pragma once
// The single-line text of a log event, as the console and the file show it.

#include <chrono>
#include <ctime>
#include <string>

#include "core/log_record.h"

namespace velkarune::log {

// The single-line form of an event: UTC time stamp with microseconds, level, target, message and
// the fields as name=value, string values quoted. Colours are terminal escape codes.
std::string format_line(const Record& record, bool colors);

// The UTC calendar date and time of a time point, and optionally its microseconds past the second.
std::tm utc_calendar(std::chrono::system_clock::time_point time,
                     std::chrono::microseconds* sub_second = nullptr);

}  // namespace velkarune::log
