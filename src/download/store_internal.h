#pragma once
// The steps behind download/store.h, for download/store.cpp and its tests only;
// other modules use download/store.h.

#include "download/store.h"

namespace velkarune::download {

// Reads a stored row: an object (required keys looked for in field order, others ignored) or an
// array of the values in field order that may end after the manifest. A key of the row or of a
// manifest entry that the stored text named twice (repeated, as the store reports it for the row)
// is refused. The error is the reader's message, naming the record "struct PendingDownload".
Result<PendingDownload, std::string> pending_download_from_json(const Json& value,
                                                                const RepeatedKeys& repeated = {});

// All ten keys, the optional texts as null.
Json pending_download_to_json(const PendingDownload& row);

}  // namespace velkarune::download
