#pragma once
// The steps behind news/html_cleanup.h, for news/html_cleanup.cpp and its tests only;
// other modules use news/html_cleanup.h.

#include "news/html_cleanup.h"

namespace velkarune::news {

// The four replacements, in order; the result is not trimmed.
std::string tidy_news_html(std::string_view text);

// The safety pass described above.
std::string sanitize_news_html(std::string_view text);

}  // namespace velkarune::news
