/*
 * Drains a file chunk by chunk until its end or an error and keeps what arrived, without asking
 * for a size, which /proc files commonly report as zero.
 */
#include "platform/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velkarune::platform {

std::string read_proc_file(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace velkarune::platform
