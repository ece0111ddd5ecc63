#include "news/excerpt.h"

#include <array>
#include <optional>
#include <utility>

#include "core/unicode.h"

namespace velkarune::news {

namespace {

// A reference name holds at most this many characters before its ";".
constexpr std::size_t kMaxReferenceName = 12;

constexpr std::array<std::pair<std::string_view, char32_t>, 28> kNamedReferences{{
    {"lt", U'<'},          {"gt", U'>'},          {"amp", U'&'},         {"quot", U'"'},
    {"apos", U'\''},       {"nbsp", U' '},        {"reg", U'\u00AE'},    {"copy", U'\u00A9'},
    {"trade", U'\u2122'},  {"mdash", U'\u2014'},  {"ndash", U'\u2013'},  {"lsquo", U'\u2018'},
    {"rsquo", U'\u2019'},  {"ldquo", U'\u201C'},  {"rdquo", U'\u201D'},  {"laquo", U'\u00AB'},
    {"raquo", U'\u00BB'},  {"hellip", U'\u2026'}, {"eacute", U'\u00E9'}, {"egrave", U'\u00E8'},
    {"agrave", U'\u00E0'}, {"ugrave", U'\u00F9'}, {"ccedil", U'\u00E7'}, {"acirc", U'\u00E2'},
    {"ecirc", U'\u00EA'},  {"icirc", U'\u00EE'},  {"ocirc", U'\u00F4'},  {"ucirc", U'\u00FB'},
}};

int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v >= 0 && v < base ? v : -1;
}

// An optional "+", then one or more digits of the base, at most 2^32 - 1.
std::optional<std::uint32_t> parse_u32(std::string_view digits, int base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The character a reference name stands for, or none when the reference stays as written.
std::optional<char32_t> resolve_reference(std::string_view name) {
  if (!name.empty() && name.front() == '#') {
    std::string_view number = name.substr(1);
    int base = 10;
    if (!number.empty() && (number.front() == 'x' || number.front() == 'X')) {
      base = 16;
      number.remove_prefix(1);
    }
    auto value = parse_u32(number, base);
    if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(*value);
  }
  for (const auto& [reference, character] : kNamedReferences) {
    if (reference == name) return character;
  }
  return std::nullopt;
}

// The byte length of the reference name after an "&" at amp, or none when the reading fails
// (white space, another "&", the end of the text or a thirteenth character before the ";").
std::optional<std::size_t> reference_name_length(std::string_view text, std::size_t amp) {
  std::size_t pos = amp + 1;
  for (std::size_t chars = 0; pos < text.size(); ++chars) {
    if (text[pos] == ';') return pos - amp - 1;
    if (chars == kMaxReferenceName) return std::nullopt;
    std::size_t next = pos;
    const char32_t c = unicode::next_char(text, next);
    if (c == U'&' || unicode::is_white_space(c)) return std::nullopt;
    pos = next;
  }
  return std::nullopt;
}

// The passes of news_excerpt, each over the output of the one before (the trim between the last two
// is unicode::trim).

std::string strip_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inside_tag = false;
  for (char c : text) {
    if (c == '<')
      inside_tag = true;
    else if (c == '>')
      inside_tag = false;
    else if (!inside_tag)
      out.push_back(c);
  }
  return out;
}

std::string decode_character_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '&') {
      out.push_back(text[pos++]);
      continue;
    }
    auto length = reference_name_length(text, pos);
    if (!length) {
      // Not a reference: the "&" is plain text and the scan goes on right behind it.
      out.push_back(text[pos++]);
      continue;
    }
    const std::string_view name = text.substr(pos + 1, *length);
    if (auto character = resolve_reference(name)) {
      unicode::append_utf8(out, *character);
    } else {
      out.append(text.substr(pos, *length + 2));
    }
    pos += *length + 2;
  }
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (unicode::is_white_space(unicode::next_char(text, pos))) {
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.append(text.substr(start, pos - start));
      in_run = false;
    }
  }
  return out;
}

std::string cut_to_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < text.size(); ++chars) {
    if (chars == max_chars) return std::string(text.substr(0, pos)) + "\u2026";
    (void)unicode::next_char(text, pos);
  }
  return std::string(text);
}

}  // namespace

std::string news_excerpt(std::string_view text) {
  return cut_to_chars(std::string(unicode::trim(
                          collapse_white_space(decode_character_references(strip_markup(text))))),
                      kExcerptChars);
}

}  // namespace velkarune::news
