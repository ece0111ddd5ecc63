/*
 * Fills a buffer from the kernel's random source, looping because one call may deliver fewer bytes
 * than asked; an empty buffer succeeds at once.
 */
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

#include "core/os_error.h"

namespace velkarune::platform {

Result<void, std::string> fill_random(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failure{last_os_error_text()};
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace velkarune::platform
