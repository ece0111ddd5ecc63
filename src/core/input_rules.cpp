/*
 * Judges texts by their characters alone, without looking at the file system, and shortens long
 * ones for quoting, where excerpt relies on excerpt_length for the cut.
 */
#include "core/input_rules.h"

#include <fmt/format.h>

namespace velkarune {

bool is_absolute_path(std::string_view text) { return !text.empty() && text.front() == '/'; }

bool is_plain_subfolder(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.front() == '\\') return false;
  bool named = false;
  std::string_view rest = text;
  while (true) {
    const std::size_t cut = rest.find_first_of("/\\");
    const std::string_view part = rest.substr(0, cut);
    // Empty parts are let through, so "a//b/" passes, while "a/../b" is refused at its second
    // part.
    if (part == "." || part == "..") return false;
    if (!part.empty()) named = true;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return named;
}

bool is_game_language_code(std::string_view text) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // The length is tested first, which keeps the four indexes in range.
  return text.size() == 4 && lower(text[0]) && lower(text[1]) && upper(text[2]) && upper(text[3]);
}

std::size_t excerpt_length(std::string_view text) {
  if (text.size() <= kExcerptBytes) return text.size();
  // If a three-byte character starts at byte 199, byte 200 is its second byte and the cut moves
  // back to 199.
  std::size_t cut = kExcerptBytes;
  // Back to the start of a character: never before a UTF-8 continuation byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string excerpt(std::string_view text) {
  const std::size_t shown = excerpt_length(text);
  if (shown == text.size()) return std::string(text);
  return fmt::format("{}\u2026 ({} bytes)", text.substr(0, shown), text.size());
}

}  // namespace velkarune
