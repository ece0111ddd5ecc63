// libFuzzer entry: any bytes as an image. The reader must answer or refuse, never crash or read
// outside the buffer.
#include <cstddef>
#include <cstdint>

#include "platform/pe_version_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto info =
      velkarune::platform::parse_version_resource(std::span<const unsigned char>(data, size));
  if (info && info->file_version.empty()) __builtin_trap();
  return 0;
}
