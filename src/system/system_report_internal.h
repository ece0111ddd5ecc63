#pragma once
// The steps behind system/system_report.h, for system/system_report.cpp and its tests only;
// other modules use system/system_report.h.

#include <cstddef>
#include <string>
#include <string_view>

#include "system/system_report.h"

namespace velkarune::system {

// "── {title} ───…" filled to 55 characters.
std::string section_header(std::string_view title);

// text padded with blanks to at least width characters (code points), left- or right-aligned.
std::string pad(std::string_view text, std::size_t width, bool right_aligned = false);

}  // namespace velkarune::system
