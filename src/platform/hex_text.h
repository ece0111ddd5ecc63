#pragma once
// Bytes as lower-case hexadecimal text and back, for values kept in text stores.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkarune::platform {

std::string to_hex(std::span<const std::uint8_t> bytes);
// None unless the text is an even number of hexadecimal digits (either case).
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace velkarune::platform
