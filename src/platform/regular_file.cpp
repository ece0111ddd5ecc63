/*
 * Reads a whole file into memory through one descriptor. The path form opens it, lets the
 * descriptor form check and read it, and closes it whatever the outcome, so check and reading
 * concern the same open file.
 */
#include "platform/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"

namespace velkarune::platform {

Result<std::string, FileReadError> read_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Failure{FileReadError{last_os_error_text()}};
  auto read = read_regular_descriptor(fd);
  ::close(fd);
  return read;
}

Result<std::string, FileReadError> read_regular_descriptor(int fd) {
  auto fail = [](int error) { return Failure{FileReadError{os_error_text(error)}}; };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  // No system call failed here, so the error number is chosen by hand.
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno);
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

}  // namespace velkarune::platform
