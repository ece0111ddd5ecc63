#pragma once
// The HTML body of a news item as the main page inserts it.
//
// Two steps. The tidy-up drops empty paragraphs, line breaks at the end of paragraphs and runs of
// more than two line breaks, and unwraps links that hold nothing but an image (four patterns,
// compiled once and shared). The safety pass then parses the result as an HTML5 fragment and
// writes it out again from a list of allowed elements and attributes: scripts, styles, frames,
// embedded objects, forms and foreign (SVG, MathML) content go with everything inside them, other
// unknown elements give way to their content, every attribute outside the list (event handlers,
// style, id, class) is dropped, and link and image addresses keep only http, https (and mailto for
// links) or a relative form. The body comes from an outside service and is inserted into a page as
// HTML, so what comes out never depends on the page's policy to keep a script from running.

#include <string>
#include <string_view>

namespace velkarune::news {

// tidy_news_html, then sanitize_news_html.
std::string clean_news_html(std::string_view text);

// The four replacements, in order; the result is not trimmed.
std::string tidy_news_html(std::string_view text);

// The allow-list rewrite of an HTML fragment; text and attribute values come out escaped.
std::string sanitize_news_html(std::string_view text);

// Bodies with more tags than this are too deep to parse safely as a tree; they come out as their
// escaped text in one paragraph.
inline constexpr std::size_t kMaxSanitizedTags = 20'000;

}  // namespace velkarune::news
