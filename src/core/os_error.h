#pragma once
// The system's wording of an operating-system failure: its message and " (os error N)".

#include <string>
#include <system_error>

namespace velkarune {

std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& code);
// The text of the calling thread's errno.
std::string last_os_error_text();

}  // namespace velkarune
