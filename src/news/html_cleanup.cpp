#include "news/html_cleanup.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gumbo.h>
#include <re2/re2.h>

#include "news/excerpt.h"
#include "news/text.h"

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
    const std::string space = fmt::format("[{}]", kWhiteSpaceClass);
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

// ---- the safety pass ----

enum class Fate { Keep, Unwrap, Drop };

Fate fate_of(const GumboNode& node) {
  const GumboElement& element = node.v.element;
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return Fate::Drop;
  switch (element.tag) {
    case GUMBO_TAG_A: case GUMBO_TAG_ABBR: case GUMBO_TAG_B: case GUMBO_TAG_BDI: case GUMBO_TAG_BDO:
    case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_BR: case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER:
    case GUMBO_TAG_CITE: case GUMBO_TAG_CODE: case GUMBO_TAG_COL: case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_DD: case GUMBO_TAG_DEL: case GUMBO_TAG_DFN: case GUMBO_TAG_DIV: case GUMBO_TAG_DL:
    case GUMBO_TAG_DT: case GUMBO_TAG_EM: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
    case GUMBO_TAG_H6: case GUMBO_TAG_HR: case GUMBO_TAG_I: case GUMBO_TAG_IMG: case GUMBO_TAG_INS:
    case GUMBO_TAG_KBD: case GUMBO_TAG_LI: case GUMBO_TAG_MARK: case GUMBO_TAG_OL: case GUMBO_TAG_P:
    case GUMBO_TAG_PRE: case GUMBO_TAG_Q: case GUMBO_TAG_RP: case GUMBO_TAG_RT: case GUMBO_TAG_RUBY:
    case GUMBO_TAG_S: case GUMBO_TAG_SAMP: case GUMBO_TAG_SMALL: case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRIKE: case GUMBO_TAG_STRONG: case GUMBO_TAG_SUB: case GUMBO_TAG_SUP:
    case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY: case GUMBO_TAG_TD: case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH: case GUMBO_TAG_THEAD: case GUMBO_TAG_TIME: case GUMBO_TAG_TR: case GUMBO_TAG_U:
    case GUMBO_TAG_UL: case GUMBO_TAG_VAR: case GUMBO_TAG_WBR:
      return Fate::Keep;
    // Script-bearing, raw-text, embedding and form elements go with their content.
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME: case GUMBO_TAG_FRAMESET: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED: case GUMBO_TAG_APPLET: case GUMBO_TAG_PARAM: case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_TITLE: case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_SELECT: case GUMBO_TAG_OPTION: case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_FORM: case GUMBO_TAG_INPUT: case GUMBO_TAG_BUTTON: case GUMBO_TAG_HEAD:
    case GUMBO_TAG_META: case GUMBO_TAG_LINK: case GUMBO_TAG_BASE: case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH: case GUMBO_TAG_AUDIO: case GUMBO_TAG_VIDEO: case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK: case GUMBO_TAG_CANVAS: case GUMBO_TAG_MAP: case GUMBO_TAG_AREA:
      return Fate::Drop;
    default:
      return Fate::Unwrap;
  }
}

bool is_void(GumboTag tag) {
  return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR || tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_WBR ||
         tag == GUMBO_TAG_COL;
}

enum class AttributeKind { Plain, LinkUrl, ImageUrl };

std::optional<AttributeKind> allowed_attribute(GumboTag tag, std::string_view name) {
  if (name == "title" || name == "lang" || name == "dir") return AttributeKind::Plain;
  switch (tag) {
    case GUMBO_TAG_A:
      if (name == "href") return AttributeKind::LinkUrl;
      break;
    case GUMBO_TAG_IMG:
      if (name == "src") return AttributeKind::ImageUrl;
      if (name == "alt" || name == "width" || name == "height") return AttributeKind::Plain;
      break;
    case GUMBO_TAG_TD: case GUMBO_TAG_TH:
      if (name == "colspan" || name == "rowspan") return AttributeKind::Plain;
      break;
    case GUMBO_TAG_COL: case GUMBO_TAG_COLGROUP:
      if (name == "span") return AttributeKind::Plain;
      break;
    case GUMBO_TAG_OL:
      if (name == "start") return AttributeKind::Plain;
      break;
    case GUMBO_TAG_TIME:
      if (name == "datetime") return AttributeKind::Plain;
      break;
    default:
      break;
  }
  return std::nullopt;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme as a browser's address parser finds it: leading and trailing controls and spaces are
// stripped and tabs and line breaks anywhere removed first. Empty for a relative address.
std::string url_scheme(std::string_view value) {
  while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20) value.remove_prefix(1);
  std::string scheme;
  for (char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme;
    const bool scheme_char = is_ascii_alpha(c) || (!scheme.empty() && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!scheme_char) return {};
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return {};  // no ":" at all: relative
}

bool url_allowed(std::string_view value, AttributeKind kind) {
  const std::string scheme = url_scheme(value);
  if (scheme.empty()) return true;
  if (scheme == "http" || scheme == "https") return true;
  return kind == AttributeKind::LinkUrl && scheme == "mailto";
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) out += "&quot;";
        else out += c;
        break;
      default:
        // U+00A0 is written as the reference, as the source most likely had it.
        if (c == '\xC2' && pos + 1 < text.size() && text[pos + 1] == '\xA0') {
          out += "&nbsp;";
          ++pos;
        } else {
          out += c;
        }
    }
  }
}

void write_start_tag(std::string& out, const GumboElement& element, const char* name) {
  out += '<';
  out += name;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    auto kind = allowed_attribute(element.tag, attribute->name);
    if (!kind) continue;
    if (*kind != AttributeKind::Plain && !url_allowed(attribute->value, *kind)) continue;
    out += ' ';
    out += attribute->name;
    out += "=\"";
    append_escaped(out, attribute->value, true);
    out += '"';
  }
  out += '>';
}

// Writes the kept part of the tree without recursion (the depth is the input's to choose).
void write_children(std::string& out, const GumboNode& root) {
  struct Frame {
    const GumboNode* node;
    unsigned next_child;
    const char* close_tag;  // null when the element is unwrapped
  };
  std::vector<Frame> stack{{&root, 0, nullptr}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboVector& children = frame.node->v.element.children;
    if (frame.next_child == children.length) {
      if (frame.close_tag) fmt::format_to(std::back_inserter(out), "</{}>", frame.close_tag);
      stack.pop_back();
      continue;
    }
    const auto& child = *static_cast<const GumboNode*>(children.data[frame.next_child++]);
    switch (child.type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        append_escaped(out, child.v.text.text, false);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const Fate fate = child.type == GUMBO_NODE_TEMPLATE ? Fate::Drop : fate_of(child);
        if (fate == Fate::Drop) break;
        const char* name = nullptr;
        if (fate == Fate::Keep) {
          name = gumbo_normalized_tagname(child.v.element.tag);
          write_start_tag(out, child.v.element, name);
          if (is_void(child.v.element.tag)) break;
          // The parser drops one line break right after <pre>; writing one back keeps the text.
          const GumboVector& inner = child.v.element.children;
          if (child.v.element.tag == GUMBO_TAG_PRE && inner.length > 0) {
            const auto& first = *static_cast<const GumboNode*>(inner.data[0]);
            if ((first.type == GUMBO_NODE_TEXT || first.type == GUMBO_NODE_WHITESPACE) && first.v.text.text[0] == '\n') {
              out += '\n';
            }
          }
        }
        stack.push_back({&child, 0, name});
        break;
      }
      default:  // comments, documents
        break;
    }
  }
}

struct GumboOutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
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

std::string sanitize_news_html(std::string_view text) {
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) > kMaxSanitizedTags) {
    // The parser's tree is walked recursively when it is freed; a body this large gives its text.
    std::string out = "<p>";
    append_escaped(out, trim_white_space(collapse_white_space(decode_character_references(strip_markup(text)))),
                   false);
    return out + "</p>";
  }
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  std::unique_ptr<GumboOutput, GumboOutputDeleter> output(
      gumbo_parse_with_options(&options, text.data(), text.size()));
  std::string out;
  if (!output || !output->root || output->root->type != GUMBO_NODE_ELEMENT) return out;
  out.reserve(text.size());
  write_children(out, *output->root);
  return out;
}

std::string clean_news_html(std::string_view text) { return sanitize_news_html(tidy_news_html(text)); }

}  // namespace velkarune::news
