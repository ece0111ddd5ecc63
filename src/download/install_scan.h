#pragma once
// How much of a manifest is already on disk. Plain blocking file work: callers run it on the
// runtime's blocking pool. Only metadata is read, never file contents, and names are looked up
// without regard to case below the install folder (a game folder follows Windows naming rules).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download/manifest.h"

namespace velkarune::download {

// The file of an entry below the install folder, each component matched ignoring case; none for a
// path that would leave the folder (such an entry is never part of the install).
std::optional<std::filesystem::path> manifest_entry_location(
    const std::filesystem::path& install_path, const ManifestEntry& entry);

// Bytes of the entries whose file exists as a regular file (links followed) of exactly the entry's
// size. Hashes are not computed: a file of the right length counts in full. A path listed twice
// counts twice; the total saturates instead of wrapping. Unreadable entries count as absent.
std::uint64_t sum_present_bytes(const std::filesystem::path& install_path,
                                const Manifest& manifest);

// The name under which the agent is to write the entry, relative to the install folder with "/"
// between folders: the existing spelling of every component that exists in another letter case,
// the manifest's spelling from the first one that does not (so no second copy appears beside an
// existing file). A path that would leave the folder keeps its manifest spelling (the Metalink
// writer refuses it).
std::string agent_file_name(const std::filesystem::path& install_path, const ManifestEntry& entry);

// The pre-scan of an install start: the count of count_entries_on_disk, and for every entry in
// manifest order whether it counted there and the agent's file name.
struct PreScan {
  std::uint32_t on_disk = 0;
  std::vector<bool> present;
  std::vector<std::string> file_names;
};
PreScan pre_scan(const std::filesystem::path& install_path, const Manifest& manifest);

}  // namespace velkarune::download
