#pragma once
// The HTML body of a news item as the main page inserts it.
//
// Two steps. The tidy-up drops empty paragraphs, line breaks at the end of paragraphs and runs of
// more than two line breaks, and unwraps links that hold nothing but an image (four patterns,
// compiled once and shared). The safety pass then removes what could act or take the page
// elsewhere, and nothing else: the body comes from an outside service and is inserted into a page
// as HTML, so no script may run whatever the page's policy, while the service's formatting (font
// colours, classes, link targets, tables, character references) reaches the page as sent.
//
// The safety pass reads the body with the tokenizer rules of HTML (tags, attributes, comments,
// raw-text elements) in one pass without building a tree, so a body of any size or depth is handled
// the same way. Kept tags and text are copied byte for byte. Removed:
// - script and iframe elements with their content; frame, frameset, object, embed, applet and
//   param tags (the fallback content of an object stays); form tags; buttons that submit and
//   inputs of type submit or image (a button's label stays as text); meta and base elements;
// - event-handler attributes (any name starting with "on");
// - an address attribute whose address is not http, https or relative (href, src, action,
//   formaction, srcset, xlink:href and the other attributes that load or link an address, and the
//   to/from/values/by of SVG animations, which can set one); a style attribute or style element
//   whose CSS names such an address in url() or @import, or uses expression(), behavior or
//   -moz-binding;
// - doctypes, processing instructions and other malformed declarations, and a tag cut off by the
//   end of the body.
// A "<" that opens no tag is written as "&lt;", and so is every "<" inside a kept raw-text element
// (style, textarea, title, xmp, noembed, noframes, noscript, plaintext): the text means the same,
// and no concatenation of kept pieces can open a tag the pass did not see. Attribute values are
// checked as the browser reads them, character references and URL blanks included.

#include <string>
#include <string_view>

namespace velkarune::news {

// tidy_news_html, then sanitize_news_html.
std::string clean_news_html(std::string_view text);

}  // namespace velkarune::news
