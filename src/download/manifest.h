#pragma once
// A game version's file manifest: every file of the client with its size and SHA-256 hashes, as the
// front end's embedded manifests give it. The back end never fetches a manifest: one arrives with
// each install or scan request, and the pending-download row keeps a copy for a restart.
//
// The JSON reading rules (object or three/four-element array form) live here, so the command
// argument and the stored copy are read by the same code; this unit also turns the checked JSON
// into entries and back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace velkarune::download {

// The piece size of every manifest's chunkHashes and of every Metalink document (100 MiB).
inline constexpr std::uint64_t kChunkSizeBytes = 104'857'600;

struct ManifestEntry {
  std::string path;    // relative to the install folder; "/" or "\" between folders
  std::string sha256;  // hexadecimal, passed through unchanged
  std::uint64_t size = 0;
  std::vector<std::string> chunk_hashes;  // one per 100 MiB piece; may be empty

  bool operator==(const ManifestEntry&) const = default;
};

using Manifest = std::vector<ManifestEntry>;

// A JSON array of manifest entries, each returned in the object form; the first bad element
// decides. The dispatcher reads a manifest argument with it.
Result<Json, std::string> read_manifest(const Json& value);
// The reason for an entry's key that the text named twice, the manifest standing at place in the
// value read (repeated as parse_json_noting_repeats reports it); none when no key of an entry
// repeats.
std::optional<std::string> manifest_repeated_key(const RepeatedKeys& repeated,
                                                 const std::vector<std::string>& place);

// Reads a whole manifest by the rules above into entries; the error is the reason.
Result<Manifest, std::string> manifest_from_json(const Json& value);

Json manifest_to_json(const Manifest& manifest);

// Sum of the entries' sizes; stops at the largest 64-bit value instead of wrapping.
std::uint64_t manifest_total_bytes(const Manifest& manifest);

// The entries' paths that end in ".zip" (byte comparison, so ".ZIP" does not count), ".zip" itself
// included, in manifest order: the archives that finalisation extracts.
std::vector<std::string> manifest_zip_paths(const Manifest& manifest);

// True when the path stays inside the install folder it is joined to: not empty, no NUL, no root
// or drive prefix ("/x", "\x", "C:x", "\\server\x"), and no ".." component ("/" and "\" both
// separate). A manifest is outside input; such a path must never make a download write elsewhere.
bool is_enclosed_manifest_path(std::string_view path);

}  // namespace velkarune::download
