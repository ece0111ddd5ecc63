#pragma once
// How much of a manifest is already on disk. Plain blocking file work: callers run it on the
// runtime's blocking pool. Only metadata is read, never file contents, and names are looked up
// without regard to case below the install folder (a game folder follows Windows naming rules).

#include <cstdint>
#include <filesystem>
#include <optional>

#include "download/manifest.h"

namespace velkarune::download {

// The file of an entry below the install folder, each component matched ignoring case; none for a
// path that would leave the folder (such an entry is never part of the install).
std::optional<std::filesystem::path> manifest_entry_location(const std::filesystem::path& install_path,
                                                             const ManifestEntry& entry);

// Bytes of the entries whose file exists as a regular file (links followed) of exactly the entry's
// size. Hashes are not computed: a file of the right length counts in full. A path listed twice
// counts twice; the total saturates instead of wrapping. Unreadable entries count as absent.
std::uint64_t sum_present_bytes(const std::filesystem::path& install_path, const Manifest& manifest);

// The looser pre-scan of an install start: entries whose path leads to anything readable (links
// followed) with a length of at least one byte, size and content not compared.
std::uint32_t count_entries_on_disk(const std::filesystem::path& install_path, const Manifest& manifest);

}  // namespace velkarune::download
