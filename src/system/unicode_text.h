#pragma once
// Text from the system (mount paths, file names, model names) made fit for reports and replies.

#include <string>
#include <string_view>

namespace velkarune::system {

// Valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode's White_Space removed at both ends of valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace velkarune::system
