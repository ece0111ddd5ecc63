#pragma once
// The manifest that the install and scan commands take as their "manifest" argument: the format the
// dispatcher checks it by, and the reading of the checked value into entries.

#include <vector>

#include "download/engine_error.h"
#include "download/manifest.h"
#include "ipc/arg_readers.h"
#include "ipc/command.h"

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::download {

// The entries' paths in a manifest that read_manifest returned, each a name inside the install
// folder (the Name rule).
std::vector<ipc::RecordField> manifest_fields(const Json& checked);

// Lets the dispatcher check "manifest" arguments, their paths included.
void register_manifest_format(ipc::Dispatcher& dispatcher);

// The entries of the checked "manifest" argument. The dispatcher has read it by the same rules, so
// the failure (Internal "manifest: {reason}") cannot happen.
EngineResult<Manifest> manifest_argument(const ipc::Args& args);

}  // namespace velkarune::download
