#pragma once
// The manifest that the install and scan commands take as their "manifest" argument: the format the
// dispatcher checks it by, and the reading of the checked value into entries.

#include "download/engine_error.h"
#include "download/manifest.h"
#include "ipc/command.h"

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::download {

// Lets the dispatcher check "manifest" arguments, their paths included.
void register_manifest_format(ipc::Dispatcher& dispatcher);

// The entries of the checked "manifest" argument. The dispatcher has read it by the same rules, so
// the failure (Internal "manifest: {reason}") cannot happen.
EngineResult<Manifest> manifest_argument(const Json& manifest);

}  // namespace velkarune::download
