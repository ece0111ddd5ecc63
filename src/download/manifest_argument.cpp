#include "download/manifest_argument.h"

#include <fmt/format.h>

#include "ipc/dispatcher.h"

namespace velkarune::download {

void register_manifest_format(ipc::Dispatcher& dispatcher) {
  dispatcher.set_record_format(ipc::ArgKind::Manifest, {read_manifest, manifest_path_texts});
}

EngineResult<Manifest> manifest_argument(const ipc::Args& args) {
  auto manifest = manifest_from_json(args.json("manifest"));
  if (!manifest) return EngineError::internal(fmt::format("manifest: {}", manifest.error()));
  return std::move(*manifest);
}

}  // namespace velkarune::download
