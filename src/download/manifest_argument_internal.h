#pragma once
// The steps behind download/manifest_argument.h, for download/manifest_argument.cpp and its tests
// only; other modules use download/manifest_argument.h.

#include <vector>

#include "download/manifest_argument.h"
#include "ipc/arg_readers.h"

namespace velkarune::download {

// The entries' paths in a manifest that read_manifest returned, each a name inside the install
// folder (the Name rule).
std::vector<ipc::RecordField> manifest_fields(const Json& checked);

}  // namespace velkarune::download
