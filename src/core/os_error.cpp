/*
 * Turns errno values and error codes into text: 2 reads "No such file or directory (os error 2)".
 */
#include "core/os_error.h"

#include <cerrno>

#include <fmt/format.h>

namespace velkarune {

std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", std::generic_category().message(errno_value), errno_value);
}

std::string os_error_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error_text(code.value());
  }
  // Other categories number their errors in their own way, so no errno suffix.
  return code.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace velkarune
