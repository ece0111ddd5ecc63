#pragma once
// The forms that texts from the pages must have before they become a path, a folder name or a line
// of the game's configuration, shared by the argument readers (which refuse a call whose argument
// breaks them) and by the code that acts on values stored earlier. And the one way a refusal
// quotes such a text: a page can send a megabyte where a name belongs.

#include <cstddef>
#include <string>
#include <string_view>

namespace velkarune {

// A path every command acts on as given: it begins at the root ("/"). A relative path, the empty
// one included, would act on whatever folder the launcher was started in.
bool is_absolute_path(std::string_view text);

// A folder below another one, given relative to it: parts separated by "/" or "\" (Windows
// records), at least one named part, none "." or "..", not starting at a root.
bool is_plain_subfolder(std::string_view text);

// A game client's language code as the catalogue writes it: two lower-case then two upper-case
// ASCII letters ("enUS", "ptBR"). The code is written between quotes into Config.wtf, so anything
// else could end its line and add settings of its own.
bool is_game_language_code(std::string_view text);

// The most of a quoted text an error shows.
inline constexpr std::size_t kExcerptBytes = 200;

// How many bytes of the text an error shows: all of it up to kExcerptBytes, else the whole
// characters within that many.
std::size_t excerpt_length(std::string_view text);

// The text itself when it is at most kExcerptBytes long; otherwise its first excerpt_length bytes,
// "…" and its length ("… (1048576 bytes)").
std::string excerpt(std::string_view text);

}  // namespace velkarune
