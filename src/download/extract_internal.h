#pragma once
// The steps behind download/extract.h, for download/extract.cpp and its tests only;
// other modules use download/extract.h.

#include <string_view>

#include "download/extract.h"

namespace velkarune::download {

// True for a name made of the archive's file name, ".", and digits followed by any number of
// ".aria2" suffixes: the agent's copies of an archive whose name was taken ("patch.zip.1",
// "patch.zip.2.aria2").
bool is_collision_leftover(std::string_view entry_name, std::string_view archive_name);

// False for a raw entry name that contains a NUL, has a drive or UNC prefix or a root (both "/" and
// "\" separate), or climbs above its start through "..".
bool zip_entry_name_is_enclosed(std::string_view raw_name);

}  // namespace velkarune::download
