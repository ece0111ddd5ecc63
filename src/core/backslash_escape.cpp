/*
 * Works byte by byte, so with unprintable_as_hex a two-byte UTF-8 character becomes two \xNN
 * groups.
 */
#include "core/backslash_escape.h"

#include <fmt/format.h>

namespace velkarune {

std::string backslash_escaped(std::string_view text, const EscapeRule& rule) {
  std::string out;
  // Unsigned, because bytes from 0x80 up could otherwise be negative and print wrongly as hex.
  for (unsigned char c : text) {
    if (c == '\\' || rule.backslashed.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (rule.unprintable_as_hex && (c < 0x20 || c >= 0x7f)) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace velkarune
