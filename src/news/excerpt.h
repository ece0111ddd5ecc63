#pragma once
// The plain-text excerpt of a news body: markup dropped, character references decoded, white space
// collapsed and trimmed, cut after 200 characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace velkarune::news {

inline constexpr std::size_t kExcerptChars = 200;

std::string news_excerpt(std::string_view text);

// The passes of news_excerpt, each over the output of the one before (the trim between the last two
// is unicode::trim).
std::string strip_markup(std::string_view text);
std::string decode_character_references(std::string_view text);
std::string collapse_white_space(std::string_view text);
std::string cut_to_chars(std::string_view text, std::size_t max_chars);

}  // namespace velkarune::news
