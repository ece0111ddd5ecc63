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

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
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

// Random access to the bytes of an image. A read that cannot deliver every byte asked for fails.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  virtual bool read(std::uint64_t offset, void* out, std::size_t length) const = 0;
};

// The version resource (type 16, id 1, first language) of the image; none for anything that is not
// a well-formed image with that resource and its fixed file information.
std::optional<ExecutableInfo> parse_version_resource(const ImageBytes& image);
std::optional<ExecutableInfo> parse_version_resource(std::span<const unsigned char> image);

// The same for a file on disk; none when it is not a regular file or cannot be read.
std::optional<ExecutableInfo> read_executable_version(const std::filesystem::path& path);

}  // namespace velkarune::platform
