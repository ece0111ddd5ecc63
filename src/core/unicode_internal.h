#pragma once
// The steps behind core/unicode.h, for core/unicode.cpp and its tests only;
// other modules use core/unicode.h.

#include <string_view>

#include "core/unicode.h"

namespace velkarune::unicode {

// The text without White_Space at its end.
std::string_view trim_end(std::string_view text);

}  // namespace velkarune::unicode
