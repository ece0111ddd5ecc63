#pragma once
// The steps behind game/service.h, for game/service.cpp and its tests only;
// other modules use game/service.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/service.h"

namespace velkarune::game {

// Up to the first three dot-separated numbers, each trimmed, an optional "+" then digits; none
// when any of them is not an unsigned 32-bit number ("3.3.5a").
std::optional<std::vector<std::uint32_t>> parse_version_numbers(std::string_view text);

// The language of the first supported code on a "SET locale|installLocale|textLocale|audioLocale"
// line of the folder's WTF files, else the first "Data" subfolder named like a supported code.
std::optional<std::string> detect_wtf_language(const std::filesystem::path& folder,
                                               const std::vector<std::string>& supported_languages);

// The ".wtf" files below the folder, depth first in listing order; symbolic links never followed.
std::vector<std::filesystem::path> collect_wtf_files(const std::filesystem::path& folder);

// The configuration text with the four language lines set to the language, every other line kept
// byte for byte; lines end with "\n".
std::string rewrite_language_lines(std::string_view text, std::string_view language);

}  // namespace velkarune::game
