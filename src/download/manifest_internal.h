#pragma once
// The steps behind download/manifest.h, for download/manifest.cpp and its tests only;
// other modules use download/manifest.h.

#include <string>

#include "download/manifest.h"

namespace velkarune::download {

// A manifest entry in either of its forms (object, or array of three or four elements), returned as
// an object with all four keys: {"chunkHashes", "path", "sha256", "size"}; the error is the reason.
Result<Json, std::string> read_manifest_entry(const Json& value);

}  // namespace velkarune::download
