#pragma once
// Before a game's files are handed to the agent: the agent writes each manifest path below the
// install folder and would follow any link there (a shared folder may hold one planted by another
// user: "Data -> ~you/.config/autostart"). A link met on the way to any of them refuses the
// install. The install folder itself is the player's choice and may be a link.
//
// Plain blocking file work: run it on the blocking pool.

#include <filesystem>
#include <optional>

#include "download/engine_error.h"
#include "download/manifest.h"

namespace velkarune::download {

// The first link met inside the install folder on the way to a manifest path (matched to existing
// names ignoring case, as the agent's file names are), the path itself included; none when there
// is none. Each folder is looked at once, however many paths pass it.
std::optional<std::filesystem::path> link_on_the_way(const std::filesystem::path& install_path,
                                                     const Manifest& manifest);

// The refusal of a link found by link_on_the_way: the download error link_in_install_folder, its
// raw text the link's path; success when none was found.
EngineResult<void> refuse_link(const std::filesystem::path& install_path,
                               const std::optional<std::filesystem::path>& link);

}  // namespace velkarune::download
