#pragma once
// Character-level helpers of the news texts: UTF-8 decoding and the Unicode White_Space set that
// the excerpt and the clean-up patterns share.

#include <cstddef>
#include <string>
#include <string_view>

namespace velkarune::news {

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The same set as the body of a regular-expression character class (RE2 syntax), for patterns
// whose "\s" must mean Unicode White_Space rather than ASCII blanks.
inline constexpr std::string_view kWhiteSpaceClass =
    R"(\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// Decodes the character at pos and advances pos past it. A byte that does not start a valid
// sequence is taken as one character of its own value, so the walk always moves on.
char32_t next_char(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace velkarune::news
