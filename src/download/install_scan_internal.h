#pragma once
// The steps behind download/install_scan.h, for download/install_scan.cpp and its tests only;
// other modules use download/install_scan.h.

#include "download/install_scan.h"

namespace velkarune::download {

// The looser pre-scan of an install start: entries whose path leads to anything readable (links
// followed) with a length of at least one byte, size and content not compared.
std::uint32_t count_entries_on_disk(const std::filesystem::path& install_path,
                                    const Manifest& manifest);

}  // namespace velkarune::download
