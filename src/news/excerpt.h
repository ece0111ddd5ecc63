#pragma once
// The plain-text excerpt of a news body: markup dropped, character references decoded, white space
// collapsed and trimmed, cut after 200 characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace velkarune::news {

inline constexpr std::size_t kExcerptChars = 200;

std::string news_excerpt(std::string_view text);

}  // namespace velkarune::news
