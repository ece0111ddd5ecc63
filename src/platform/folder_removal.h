#pragma once
// Deleting a folder with everything inside it, strictly inside that folder: a symbolic link met on
// the way is removed as a link and never followed, and the walk holds each folder open by its
// descriptor, so a folder swapped for a link meanwhile is not entered either.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace velkarune::platform {

// Removes path and everything below it. A path that is itself a symbolic link loses only the
// link. The error is the system's text of the first failure ("... (os error N)"); what was removed
// before it stays removed.
Result<void, std::string> remove_folder_tree(const std::filesystem::path& path);

// True for a path that no "delete the game's files" may remove: a file-system root (a path
// without a parent folder once resolved) or the user's home folder.
bool is_root_or_home_folder(const std::filesystem::path& path);

// True when folder lies strictly below root once the links on the way to it are resolved (the
// last part of folder is taken as it is: removing a link removes only the link).
bool is_strictly_inside(const std::filesystem::path& folder, const std::filesystem::path& root);

}  // namespace velkarune::platform
