#pragma once
// The steps behind platform/pe_version.h, for platform/pe_version.cpp and its tests only;
// other modules use platform/pe_version.h.
//
// Standard library only, like pe_version.h, so the fuzzer builds it on its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/pe_version.h"

namespace velkarune::platform {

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

}  // namespace velkarune::platform
