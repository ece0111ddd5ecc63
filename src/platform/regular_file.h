#pragma once
// Reading a small text file whole, only when it is a regular file: it is opened without blocking,
// so a FIFO or a device under that name gives an error instead of stalling the caller.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace velkarune::platform {

struct FileReadError {
  std::string text;  // the system's text, "... (os error N)"
};

Result<std::string, FileReadError> read_regular_file(const std::filesystem::path& path);
// The same from a descriptor already open for reading (the caller keeps and closes it).
Result<std::string, FileReadError> read_regular_descriptor(int fd);

}  // namespace velkarune::platform
