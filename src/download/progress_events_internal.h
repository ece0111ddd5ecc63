#pragma once
// The steps behind download/progress_events.h, for download/progress_events.cpp and its tests only;
// other modules use download/progress_events.h.

#include <string_view>

#include "download/progress_events.h"

namespace velkarune::download {

// {"gameId","state","completedBytes","totalBytes","downloadSpeed","activeChunks","scannedFiles",
//  "totalFiles","error"} in this order; "error" is null rather than left out.
OrderedJson progress_to_json(const DownloadProgress& progress);

std::string_view to_text(DownloadState state);

}  // namespace velkarune::download
