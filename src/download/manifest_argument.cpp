/*
 * Connects the manifest reader to the command dispatcher: one function registers how an argument
 * is checked and which of its fields are names, another later converts the checked JSON into
 * entries.
 */
#include "download/manifest_argument.h"
#include "download/manifest_argument_internal.h"

#include <fmt/format.h>

#include "ipc/dispatcher.h"

namespace velkarune::download {

std::vector<ipc::RecordField> manifest_fields(const Json& checked) {
  std::vector<ipc::RecordField> out;
  out.reserve(checked.size());
  // Indexing a const object requires the key to exist, which holds for entries rewritten by
  // read_manifest.
  for (const Json& entry : checked)
    out.push_back({ipc::ArgKind::Name, entry["path"].get_ref<const std::string&>()});
  return out;
}

void register_manifest_format(ipc::Dispatcher& dispatcher) {
  dispatcher.set_record_format(ipc::ArgKind::Manifest, {read_manifest, manifest_fields});
}

EngineResult<Manifest> manifest_argument(const Json& manifest_json) {
  auto manifest = manifest_from_json(manifest_json);
  if (!manifest) return EngineError::internal(fmt::format("manifest: {}", manifest.error()));
  return std::move(*manifest);
}

}  // namespace velkarune::download
