#pragma once
// Unpacking the ZIP archives of a finished download. Each archive is extracted into the folder that
// holds it, entry by entry in central-directory order, streamed through a small buffer with the
// CRC-32 checked at each entry's end. Entry names that would leave that folder (a "..", an absolute
// or drive path, a NUL) and link entries are skipped with a warning, never written. Afterwards the
// archive, the agent's control file of it and the agent's numbered collision copies beside it are
// deleted. Every folder, file and removal is made beneath the install folder without following a
// link (platform/beneath.h): a link planted there is never written through.
//
// Plain blocking file work: run it on the blocking pool, never on an async worker.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "download/engine_error.h"

namespace velkarune::download {

inline constexpr std::size_t kExtractBufferBytes = 8192;

// Extracts every listed archive (manifest paths relative to the install folder, "\" or "/"
// separated, matched to existing names ignoring case). An archive that is not on disk is skipped
// with a warning. The first failure ends the run with Internal "open {}: {}", "read {}: {}",
// "zip entry {}: {}", "mkdir {}: {}", "create {}: {}" or "copy {}: {}" (a link on the way is
// "Too many levels of symbolic links (os error 40)"); the failed archive and the
// later ones stay on disk, files already written stay.
EngineResult<void> extract_zip(const std::filesystem::path& install_path,
                               const std::vector<std::string>& zip_files, std::uint32_t game_id);

// The entries of the folder itself whose names match, in listing order; none when it cannot be
// listed (what was listed before a failure is kept).
std::vector<std::filesystem::path> folder_entries_named(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& matches);

}  // namespace velkarune::download
