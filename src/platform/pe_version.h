#pragma once
// The version resource of a Windows executable (PE32 or PE32+), read by portable code: the game
// clients are Windows files whatever system the launcher runs on.
//
// Only regular files are opened (non-blocking, so a FIFO or device named like an executable never
// stalls the caller), and the image is read with bounded positioned reads instead of a memory
// mapping: a file truncated while it is read gives "no information", never a crash. Every offset
// and length taken from the image is checked against the bytes actually read.
//
// This unit depends on the standard library only, so the fuzzer builds it on its own.

#include <filesystem>
#include <optional>
#include <string>

namespace velkarune::platform {

struct ExecutableInfo {
  // The fixed file information's file version, "3.3.5.12340".
  std::string file_version;
  // The first ProductName of the string tables, as UTF-8 (unpaired surrogates replaced); empty
  // when there is none.
  std::string product_name;

  bool operator==(const ExecutableInfo&) const = default;
};

// The version resource (type 16, id 1, first language) of a file on disk; none when it is not a
// regular file, cannot be read, or is not a well-formed image with that resource and its fixed
// file information.
std::optional<ExecutableInfo> read_executable_version(const std::filesystem::path& path);

}  // namespace velkarune::platform
