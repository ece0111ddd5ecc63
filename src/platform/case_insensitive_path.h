#pragma once
// Names inside a game folder follow Windows rules: letter case does not matter. On Linux the game
// catalogue's "WoW.exe" and a manifest's "Wow.exe" must reach the same file, and "wtf/config.WTF"
// written by hand is the game's "WTF/Config.wtf". These helpers find the existing spelling; records
// keep the spelling they were given.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velkarune::platform {

// True when the two names are equal after Unicode case folding (ASCII folding for names that are
// not valid UTF-8).
bool names_equal_ignoring_case(std::string_view a, std::string_view b);

// The entry of `folder` named `name`: the exact spelling when it exists, else the entry whose name
// equals it ignoring case (the smallest such name when several do); none when there is none or the
// folder cannot be listed.
std::optional<std::filesystem::path> find_entry_ignoring_case(const std::filesystem::path& folder,
                                                              std::string_view name);

// base joined with each component of `relative` (split at "/" and "\"), every component matched to
// an existing entry ignoring case; from the first component that does not exist on, the given
// spelling is kept (so the path can be created).
std::filesystem::path resolve_ignoring_case(const std::filesystem::path& base, std::string_view relative);

}  // namespace velkarune::platform
