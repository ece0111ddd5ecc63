#pragma once
// UTF-8 at the level of characters, for every module that walks text: decoding one character,
// encoding one, making outside bytes valid, and Unicode's White_Space property (which "\s" and
// isspace do not cover).

#include <cstddef>
#include <string>
#include <string_view>

namespace velkarune::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;  // U+FFFD when not valid
  std::size_t length;   // bytes taken, at least 1
  bool valid;
};

// The character at text[pos] (pos < text.size()). An ill-formed sequence (a stray continuation
// byte, an overlong form, a surrogate, beyond U+10FFFF, cut short) is not valid and takes its
// longest prefix that could still have begun a character, so a walk always moves on.
Decoded decode_at(std::string_view text, std::size_t pos);

// The same as a walk: the character at pos (U+FFFD when ill-formed), pos moved past it.
char32_t next_char(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Valid UTF-8, each ill-formed sequence replaced by one U+FFFD.
std::string make_valid(std::string_view bytes);

// The White_Space property.
bool is_white_space(char32_t c);

// The same set as the body of a regular-expression character class (RE2 syntax).
inline constexpr std::string_view kWhiteSpaceClass =
    R"(\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// The length in bytes of the white-space character at the start of text, or 0.
std::size_t white_space_at(std::string_view text);

// The text without White_Space at its start, or at both ends.
std::string_view trim_start(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace velkarune::unicode
