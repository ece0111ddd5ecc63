#include "news/html_cleanup.h"
#include "news/html_cleanup_internal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/unicode.h"

namespace velkarune::news {

namespace {

struct TidyPatterns {
  RE2 empty_paragraph_re;
  RE2 paragraph_tail_break_re;
  RE2 break_run_re;
  RE2 linked_image_re;

  // "\s" of the patterns is Unicode White_Space; RE2's own "\s" knows only ASCII blanks.
  static std::string with_white_space(std::string_view pattern) {
    std::string out;
    const std::string space = fmt::format("[{}]", unicode::kWhiteSpaceClass);
    for (std::size_t pos = 0; pos < pattern.size(); ++pos) {
      if (pattern.compare(pos, 2, R"(\s)") == 0) {
        out += space;
        ++pos;
      } else {
        out += pattern[pos];
      }
    }
    return out;
  }

  TidyPatterns()
      : empty_paragraph_re(with_white_space(R"((?is)<p[^>]*>(?:\s|&nbsp;|<br\s*/?>)*</p>)")),
        paragraph_tail_break_re(with_white_space(R"((?is)(?:\s|&nbsp;|<br\s*/?>)+</p>)")),
        break_run_re(with_white_space(R"((?is)(?:<br\s*/?>\s*){3,})")),
        linked_image_re(with_white_space(R"((?is)<a[^>]*>\s*(<img[^>]*/?>)\s*</a>)")) {}
};

// Built by the first call that needs them (a thread-safe one-time initialisation), then read-only.
const TidyPatterns& tidy_patterns() {
  static const TidyPatterns patterns;
  return patterns;
}

// ---- reading HTML as the browser's tokenizer does ----

constexpr std::size_t npos = std::string_view::npos;

bool is_tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::size_t pos, std::string_view prefix) {
  if (pos > text.size() || text.size() - pos < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[pos + i]) != prefix[i]) return false;
  }
  return true;
}

struct Attribute {
  std::string name;            // ASCII lower-cased, as the browser stores it
  std::string_view raw_value;  // as written: character references not decoded
  std::size_t begin = 0;       // the attribute's bytes: from its name to the end of its value
  std::size_t end = 0;
  bool unquoted = false;  // it has a value written without quotes
};

struct Tag {
  bool end_tag = false;
  std::string name;  // ASCII lower-cased
  std::size_t begin = 0;
  std::size_t name_end = 0;  // just after the name as written
  std::size_t end = 0;       // just after the closing ">"
  bool self_closing = false;
  std::vector<Attribute> attributes;

  const Attribute* find(std::string_view wanted) const {
    for (const Attribute& attribute : attributes) {
      if (attribute.name == wanted) return &attribute;  // the browser keeps the first of duplicates
    }
    return nullptr;
  }
};

// The tag whose "<" is at begin and whose name starts at name_begin (an ASCII letter), read by
// the tag, attribute-name and attribute-value states of the HTML tokenizer. None when the text ends
// inside the tag: the browser drops such a tag.
std::optional<Tag> read_tag(std::string_view s, std::size_t begin, std::size_t name_begin,
                            bool end_tag) {
  const std::size_t n = s.size();
  Tag tag;
  tag.end_tag = end_tag;
  tag.begin = begin;
  std::size_t i = name_begin;
  while (i < n && !is_tag_space(s[i]) && s[i] != '/' && s[i] != '>')
    tag.name += ascii_lower(s[i++]);
  tag.name_end = i;
  for (;;) {
    while (i < n && is_tag_space(s[i])) ++i;
    if (i >= n) return std::nullopt;
    if (s[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (s[i] == '/') {
      if (++i >= n) return std::nullopt;
      if (s[i] == '>') {
        tag.self_closing = true;
        tag.end = i + 1;
        return tag;
      }
      continue;
    }
    // An attribute name; its first character may be "=".
    Attribute attribute;
    attribute.begin = i;
    attribute.name += ascii_lower(s[i++]);
    while (i < n && !is_tag_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=')
      attribute.name += ascii_lower(s[i++]);
    attribute.end = i;
    std::size_t j = i;
    while (j < n && is_tag_space(s[j])) ++j;
    if (j >= n) return std::nullopt;
    if (s[j] != '=') {
      tag.attributes.push_back(std::move(attribute));
      i = j;
      continue;
    }
    std::size_t k = j + 1;
    while (k < n && is_tag_space(s[k])) ++k;
    if (k >= n) return std::nullopt;
    if (s[k] == '"' || s[k] == '\'') {
      const std::size_t close = s.find(s[k], k + 1);
      if (close == npos) return std::nullopt;
      attribute.raw_value = s.substr(k + 1, close - k - 1);
      attribute.end = close + 1;
      i = close + 1;
    } else if (s[k] == '>') {
      // "name=>": an empty value, and the tag ends. Written back as the bare name.
      tag.attributes.push_back(std::move(attribute));
      tag.end = k + 1;
      return tag;
    } else {
      std::size_t e = k;
      while (e < n && !is_tag_space(s[e]) && s[e] != '>') ++e;
      if (e >= n) return std::nullopt;
      attribute.raw_value = s.substr(k, e - k);
      attribute.unquoted = true;
      attribute.end = e;
      i = e;
    }
    tag.attributes.push_back(std::move(attribute));
  }
}

// Where the comment opened by the "<!--" at begin ends (just after its ">"), by the comment
// states of the tokenizer; none when the text ends inside it.
std::optional<std::size_t> comment_end(std::string_view s, std::size_t begin) {
  std::size_t i = begin + 4;
  if (i < s.size() && s[i] == '>') return i + 1;                         // "<!-->"
  if (i + 1 < s.size() && s[i] == '-' && s[i + 1] == '>') return i + 2;  // "<!--->"
  std::size_t dashes = 0;  // dashes right before i inside the comment's data
  if (i < s.size() && s[i] == '-') {
    dashes = 1;
    ++i;
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '>' && dashes >= 2) return i + 1;
    if (c == '!' && dashes >= 2 && i + 1 < s.size() && s[i + 1] == '>') return i + 2;  // "--!>"
    dashes = c == '-' ? dashes + 1 : 0;
  }
  return std::nullopt;
}

// The "</name" that ends a raw-text element's content (followed by a blank, "/" or ">"); none
// when the content runs to the end.
std::optional<std::size_t> raw_text_end(std::string_view s, std::size_t from,
                                        std::string_view name) {
  for (std::size_t p = s.find("</", from); p != npos; p = s.find("</", p + 1)) {
    const std::size_t after = p + 2 + name.size();
    if (after < s.size() && starts_with_ignoring_case(s, p + 2, name) &&
        (is_tag_space(s[after]) || s[after] == '/' || s[after] == '>')) {
      return p;
    }
  }
  return std::nullopt;
}

// ---- reading values as the browser does ----

// Named references that can spell part of an address or of CSS syntax; the others give
// characters that cannot change what a check sees.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kNamedReferences{{
    {"Tab;", "\t"}, {"NewLine;", "\n"}, {"colon;", ":"}, {"plus;", "+"}, {"period;", "."},
    {"sol;", "/"},  {"bsol;", "\\"},    {"quest;", "?"}, {"num;", "#"},  {"lpar;", "("},
    {"rpar;", ")"}, {"quot;", "\""},    {"quot", "\""},  {"apos;", "'"}, {"comma;", ","},
    {"semi;", ";"}, {"commat;", "@"},   {"ast;", "*"},   {"amp;", "&"},  {"amp", "&"},
    {"lt;", "<"},   {"gt;", ">"},
}};

// The attribute value with its character references decoded (numeric ones and the names above).
std::string decode_references(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '#') {
      std::size_t j = i + 2;
      const bool hex = j < raw.size() && (raw[j] == 'x' || raw[j] == 'X');
      if (hex) ++j;
      const std::size_t digits_begin = j;
      std::uint32_t value = 0;
      bool overflow = false;
      while (j < raw.size() && (hex ? std::isxdigit(static_cast<unsigned char>(raw[j])) != 0
                                    : is_ascii_digit(raw[j]))) {
        const char c = ascii_lower(raw[j]);
        const std::uint32_t digit = is_ascii_digit(c) ? static_cast<std::uint32_t>(c - '0')
                                                      : static_cast<std::uint32_t>(c - 'a' + 10);
        if (value > 0x10FFFF)
          overflow = true;
        else
          value = value * (hex ? 16 : 10) + digit;
        ++j;
      }
      if (j == digits_begin) {
        out += raw[i++];
        continue;
      }
      if (j < raw.size() && raw[j] == ';') ++j;
      if (overflow || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        value = 0xFFFD;
      unicode::append_utf8(out, static_cast<char32_t>(value));
      i = j;
      continue;
    }
    bool matched = false;
    for (const auto& [name, text] : kNamedReferences) {
      if (raw.substr(i + 1, name.size()) == name) {
        out += text;
        i += 1 + name.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += raw[i++];
  }
  return out;
}

// The scheme as a browser's address parser finds it: leading controls and blanks are skipped
// and tabs and line breaks anywhere removed first. Empty for a relative address.
std::string url_scheme(std::string_view value) {
  while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20)
    value.remove_prefix(1);
  std::string scheme;
  for (char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme;
    const bool scheme_char =
        is_ascii_alpha(c) ||
        (!scheme.empty() && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!scheme_char) return {};
    scheme.push_back(ascii_lower(c));
  }
  return {};  // no ":" at all: relative
}

bool address_allowed(std::string_view value) {
  const std::string scheme = url_scheme(value);
  return scheme.empty() || scheme == "http" || scheme == "https";
}

// Every piece of a list of addresses (srcset candidates with their descriptors, ping lists, SVG
// animation values) split at the given separators.
bool addresses_allowed(std::string_view value, std::string_view separators) {
  std::size_t at = 0;
  while (at <= value.size()) {
    const std::size_t cut = std::min(value.find_first_of(separators, at), value.size());
    if (!address_allowed(value.substr(at, cut - at))) return false;
    at = cut + 1;
  }
  return true;
}

// CSS with comments removed, escapes decoded and ASCII letters lower-cased.
std::string normalize_css(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  for (std::size_t i = 0; i < css.size();) {
    if (css.compare(i, 2, "/*") == 0) {
      const std::size_t close = css.find("*/", i + 2);
      i = close == npos ? css.size() : close + 2;
      continue;
    }
    if (css[i] != '\\') {
      out += ascii_lower(css[i++]);
      continue;
    }
    ++i;
    if (i >= css.size()) break;
    if (css[i] == '\n' || css[i] == '\r' || css[i] == '\f') {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::uint32_t value = 0;
    while (j < css.size() && j - i < 6 && std::isxdigit(static_cast<unsigned char>(css[j]))) {
      const char c = ascii_lower(css[j++]);
      value = value * 16 + (is_ascii_digit(c) ? static_cast<std::uint32_t>(c - '0')
                                              : static_cast<std::uint32_t>(c - 'a' + 10));
    }
    if (j == i) {
      out += ascii_lower(css[i++]);
      continue;
    }
    if (j < css.size() && is_tag_space(css[j])) ++j;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    if (value < 0x80)
      out += ascii_lower(static_cast<char>(value));
    else
      unicode::append_utf8(out, static_cast<char32_t>(value));
    i = j;
  }
  return out;
}

bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The word at pos followed, after optional blanks, by the character next.
bool followed_by(std::string_view css, std::size_t pos, char next) {
  while (pos < css.size() && is_css_space(css[pos])) ++pos;
  return pos < css.size() && css[pos] == next;
}

// The address or string that starts at pos (after blanks): quoted, or up to ")".
std::string_view css_argument(std::string_view css, std::size_t pos, bool quoted_only) {
  while (pos < css.size() && is_css_space(css[pos])) ++pos;
  if (pos < css.size() && (css[pos] == '"' || css[pos] == '\'')) {
    const std::size_t close = std::min(css.find(css[pos], pos + 1), css.size());
    return css.substr(pos + 1, close - pos - 1);
  }
  if (quoted_only) return {};
  const std::size_t close = std::min(css.find(')', pos), css.size());
  return css.substr(pos, close - pos);
}

// CSS that loads an address other than http, https or a relative one, or that can run code.
bool css_is_unsafe(std::string_view css_text) {
  const std::string css = normalize_css(css_text);
  for (std::string_view word : {"expression", "behavior", "-moz-binding"}) {
    for (std::size_t at = css.find(word); at != npos; at = css.find(word, at + 1)) {
      if (followed_by(css, at + word.size(), word == "expression" ? '(' : ':')) return true;
    }
  }
  for (std::size_t at = css.find("url("); at != npos; at = css.find("url(", at + 1)) {
    if (!address_allowed(css_argument(css, at + 4, false))) return true;
  }
  for (std::size_t at = css.find("@import"); at != npos; at = css.find("@import", at + 1)) {
    if (!address_allowed(css_argument(css, at + 7, true))) return true;
  }
  return false;
}

// ---- what is removed ----

// Attributes whose value is one address the browser loads or navigates to.
bool is_address_attribute(std::string_view name) {
  static constexpr std::array<std::string_view, 17> kNames{
      "href",       "src",      "action",   "formaction", "xlink:href", "poster",
      "background", "cite",     "longdesc", "data",       "codebase",   "dynsrc",
      "lowsrc",     "manifest", "icon",     "profile",    "classid"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool is_svg_animation(std::string_view tag) {
  return tag == "animate" || tag == "set" || tag == "animatemotion" || tag == "animatetransform" ||
         tag == "animatecolor";
}

bool attribute_is_unsafe(const Tag& tag, const Attribute& attribute) {
  const std::string_view name = attribute.name;
  if (name.starts_with("on")) return true;
  if (name == "style") return css_is_unsafe(decode_references(attribute.raw_value));
  if (is_address_attribute(name)) return !address_allowed(decode_references(attribute.raw_value));
  if (name == "srcset" || name == "imagesrcset")
    return !addresses_allowed(decode_references(attribute.raw_value), ", \t\n\r\f");
  if (name == "ping")
    return !addresses_allowed(decode_references(attribute.raw_value), " \t\n\r\f");
  // An animation can set an href to its value.
  if (is_svg_animation(tag.name) &&
      (name == "to" || name == "from" || name == "values" || name == "by")) {
    return !addresses_allowed(decode_references(attribute.raw_value), ";");
  }
  return false;
}

// Elements removed with everything inside them (their content is raw text to the browser).
bool is_removed_with_content(std::string_view tag) { return tag == "script" || tag == "iframe"; }

// Elements whose tags are removed; an object's fallback content stays.
bool is_removed_tag(std::string_view tag) {
  static constexpr std::array<std::string_view, 10> kNames{
      "frame", "frameset", "object", "embed", "applet", "param", "form", "meta", "base", "isindex"};
  return std::find(kNames.begin(), kNames.end(), tag) != kNames.end();
}

// Elements whose content the browser reads as text up to their end tag.
bool is_raw_text(std::string_view tag) {
  return tag == "style" || tag == "textarea" || tag == "title" || tag == "xmp" ||
         tag == "noembed" || tag == "noframes" || tag == "noscript";
}

std::string type_of(const Tag& tag) {
  const Attribute* type = tag.find("type");
  if (!type) return {};
  std::string value = decode_references(type->raw_value);
  std::transform(value.begin(), value.end(), value.begin(), ascii_lower);
  return value;
}

bool is_submitting_input(const Tag& tag) {
  const std::string type = type_of(tag);
  return type == "submit" || type == "image";
}

// A button submits unless its type says otherwise.
bool is_submitting_button(const Tag& tag) {
  const std::string type = type_of(tag);
  return type != "button" && type != "reset";
}

// ---- writing ----

// Text with each "<" written as a reference: the same text, and no tag can start inside it.
void append_text(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lt = std::min(text.find('<', at), text.size());
    out.append(text, at, lt - at);
    if (lt < text.size()) out += "&lt;";
    at = lt + 1;
  }
}

// The tag as written, or without its unsafe attributes.
void append_tag(std::string& out, std::string_view s, const Tag& tag) {
  std::vector<const Attribute*> kept;
  for (const Attribute& attribute : tag.attributes) {
    if (!attribute_is_unsafe(tag, attribute)) kept.push_back(&attribute);
  }
  if (kept.size() == tag.attributes.size()) {
    out.append(s, tag.begin, tag.end - tag.begin);
    return;
  }
  out.append(s, tag.begin, tag.name_end - tag.begin);
  for (const Attribute* attribute : kept) {
    out += ' ';
    out.append(s, attribute->begin, attribute->end - attribute->begin);
  }
  // A "/" right after an unquoted value would join the value.
  if (tag.self_closing)
    out += !kept.empty() && kept.back()->unquoted ? " />" : "/>";
  else
    out += '>';
}

class Sanitizer {
 public:
  explicit Sanitizer(std::string_view s) : s_(s) { out_.reserve(s.size()); }

  std::string run() {
    while (at_ < s_.size()) {
      const std::size_t lt = std::min(s_.find('<', at_), s_.size());
      out_.append(s_, at_, lt - at_);
      at_ = lt;
      if (lt < s_.size()) markup();
    }
    return std::move(out_);
  }

 private:
  // At a "<".
  void markup() {
    const std::size_t lt = at_;
    const char next = lt + 1 < s_.size() ? s_[lt + 1] : '\0';
    if (lt + 1 < s_.size() && is_ascii_alpha(next)) {
      auto tag = read_tag(s_, lt, lt + 1, false);
      if (!tag) return drop_to_end();
      at_ = tag->end;
      return start_tag(*tag);
    }
    if (next == '/' && lt + 2 < s_.size()) {
      const char after = s_[lt + 2];
      if (is_ascii_alpha(after)) {
        auto tag = read_tag(s_, lt, lt + 2, true);
        if (!tag) return drop_to_end();
        at_ = tag->end;
        return end_tag(*tag);
      }
      if (after == '>') {
        at_ = lt + 3;  // "</>" is nothing
        return;
      }
      return drop_declaration(lt + 2);
    }
    if (next == '!' && s_.compare(lt + 2, 2, "--") == 0) {
      // A comment is kept as it is: the browser ends it where it was read to end.
      auto end = comment_end(s_, lt);
      if (!end) return drop_to_end();
      out_.append(s_, lt, *end - lt);
      at_ = *end;
      return;
    }
    if (next == '!' || next == '?') return drop_declaration(lt + 2);
    out_ += "&lt;";
    at_ = lt + 1;
  }

  void drop_to_end() { at_ = s_.size(); }

  // Doctypes, processing instructions and malformed declarations run to the next ">".
  void drop_declaration(std::size_t from) {
    const std::size_t close = s_.find('>', from);
    at_ = close == npos ? s_.size() : close + 1;
  }

  void start_tag(const Tag& tag) {
    const std::string& name = tag.name;
    if (is_removed_with_content(name)) {
      skip_raw_text(name);
      return;
    }
    if (is_removed_tag(name) || (name == "input" && is_submitting_input(tag))) return;
    if (name == "button") {
      // Buttons do not nest: a new one closes the one open.
      button_kept_ = !is_submitting_button(tag);
      if (*button_kept_) append_tag(out_, s_, tag);
      return;
    }
    if (name == "plaintext") {
      append_tag(out_, s_, tag);
      append_text(out_, s_.substr(at_));
      at_ = s_.size();
      return;
    }
    if (is_raw_text(name)) {
      const auto end = raw_text_end(s_, at_, name);
      const std::string_view content = s_.substr(at_, (end ? *end : s_.size()) - at_);
      if (name == "style" && css_is_unsafe(content)) {
        skip_raw_text(name);
        return;
      }
      append_tag(out_, s_, tag);
      append_text(out_, content);
      at_ += content.size();
      return;  // the end tag is read as any other
    }
    append_tag(out_, s_, tag);
  }

  // Skips the content of a raw-text element and its end tag (from at_, just after the start tag).
  void skip_raw_text(const std::string& name) {
    const auto end = raw_text_end(s_, at_, name);
    if (!end) return drop_to_end();
    auto closing = read_tag(s_, *end, *end + 2, true);
    if (!closing) return drop_to_end();
    at_ = closing->end;
  }

  void end_tag(const Tag& tag) {
    const std::string& name = tag.name;
    if (is_removed_with_content(name) || is_removed_tag(name) || name == "input") return;
    if (name == "button") {
      const bool kept = button_kept_.value_or(false);
      button_kept_.reset();
      if (!kept) return;
    }
    out_.append(s_, tag.begin, tag.end - tag.begin);
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::string out_;
  std::optional<bool> button_kept_;  // whether the open button was kept; none when none is open
};

}  // namespace

std::string tidy_news_html(std::string_view text) {
  const TidyPatterns& patterns = tidy_patterns();
  std::string out(text);
  RE2::GlobalReplace(&out, patterns.empty_paragraph_re, "");
  RE2::GlobalReplace(&out, patterns.paragraph_tail_break_re, "</p>");
  RE2::GlobalReplace(&out, patterns.break_run_re, "<br><br>");
  RE2::GlobalReplace(&out, patterns.linked_image_re, R"(\1)");
  return out;
}

std::string sanitize_news_html(std::string_view text) { return Sanitizer(text).run(); }

std::string clean_news_html(std::string_view text) {
  return sanitize_news_html(tidy_news_html(text));
}

}  // namespace velkarune::news
