/*
 * Decodes, encodes and trims UTF-8 text. Decoding carries most of the rest: walking, repairing and
 * the white-space test all go by the length that decode_at reports, which is at least 1 even for
 * ill-formed bytes, so their loops end. Trimming cuts one white-space character at a time and
 * returns a view into the caller's bytes, which must outlive it.
 */
#include "core/unicode.h"
#include "core/unicode_internal.h"

namespace velkarune::unicode {

Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  // The range of the second byte narrows where a wider range would allow an overlong form, a
  // surrogate or a value beyond U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of values below 0x80; they
  // reach the last branch, as do stray continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t taken = 1;
  while (taken < length && pos + taken < text.size()) {
    const auto next = static_cast<unsigned char>(text[pos + taken]);
    if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
    // Each continuation byte adds its low six bits: for E2 82 AC the value goes from 2 to 0x82 and
    // then to 0x20AC.
    value = (value << 6) | (next & 0x3F);
    ++taken;
  }
  // The byte that did not fit is not counted, so E2 82 41 gives one replacement of length 2 and
  // the 41 is decoded next as a character of its own.
  if (taken < length) return {kReplacement, taken, false};
  return {value, length, true};
}

char32_t next_char(std::string_view text, std::size_t& pos) {
  const Decoded c = decode_at(text, pos);
  pos += c.length;
  return c.code_point;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string make_valid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded c = decode_at(bytes, pos);
    if (c.valid)
      out.append(bytes.substr(pos, c.length));
    else
      append_utf8(out, kReplacement);
    pos += c.length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t white_space_at(std::string_view text) {
  if (text.empty()) return 0;
  const Decoded c = decode_at(text, 0);
  return c.valid && is_white_space(c.code_point) ? c.length : 0;
}

std::string_view trim_start(std::string_view text) {
  while (std::size_t n = white_space_at(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    // The last character begins at the last byte that is no continuation byte (at most 3 back).
    std::size_t lead = text.size() - 1;
    for (int back = 0;
         back < 3 && lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80; ++back)
      --lead;
    const std::size_t n = white_space_at(text.substr(lead));
    // The white space must reach the end of the text: for 20 80 the step back lands on the space
    // and n is 1, but the text has two bytes, so the stray 80 stays and ends the trim.
    if (n == 0 || lead + n != text.size()) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace velkarune::unicode
