#pragma once
// The command bodies behind system/commands.h, for system/commands.cpp and its tests only;
// other modules use system/commands.h.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/folder_opener.h"
#include "system/commands.h"

namespace velkarune::system {

// Opens an existing folder in the file manager. Failures: InvalidInput "show_in_explorer: {} is
// not an existing directory", Internal "spawn explorer {}: {}".
Result<void> show_in_explorer(platform::FolderOpener& opener, const std::string& path);

// Deletes the install folder's "Cache" folder with everything in it; no cache folder is success.
// A folder among running_folders (the folders of the games that run) is refused with
// game::running_game_refusal. Failures: InvalidInput "clear_game_cache: install path {} is not a
// directory", Internal "Cache path exists but is not a directory: {}", Internal "remove {}: {}".
Result<void> clear_game_cache(const std::string& install_path,
                              const std::vector<std::filesystem::path>& running_folders = {});

}  // namespace velkarune::system
