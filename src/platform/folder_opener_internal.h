#pragma once
// The steps behind platform/folder_opener.h, for platform/folder_opener.cpp and its tests only;
// other modules use platform/folder_opener.h.

#include <filesystem>
#include <string>

#include "platform/folder_opener.h"

namespace velkarune::platform {

// The file:// address of a folder (made absolute; every byte outside the unreserved set escaped),
// so no folder name can read as an option of the handler.
std::string file_uri(const std::filesystem::path& folder);

}  // namespace velkarune::platform
