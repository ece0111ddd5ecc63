#include "download/manifest.h"

#include <limits>

#include "ipc/arg_readers.h"

namespace velkarune::download {
namespace {

// The entry as ipc::read_manifest_entry returns it: an object with every key present and checked.
ManifestEntry entry_of_checked(const Json& object) {
  ManifestEntry entry;
  entry.path = object.at("path").get<std::string>();
  entry.sha256 = object.at("sha256").get<std::string>();
  entry.size = object.at("size").get<std::uint64_t>();
  entry.chunk_hashes = object.at("chunkHashes").get<std::vector<std::string>>();
  return entry;
}

}  // namespace

Result<ManifestEntry, std::string> manifest_entry_from_json(const Json& value) {
  auto checked = ipc::read_manifest_entry(value);
  if (!checked) return Failure{std::move(checked).error()};
  return entry_of_checked(*checked);
}

Result<Manifest, std::string> manifest_from_json(const Json& value) {
  auto checked = ipc::read_manifest(value);
  if (!checked) return Failure{std::move(checked).error()};
  Manifest manifest;
  manifest.reserve(checked->size());
  for (const Json& object : *checked) manifest.push_back(entry_of_checked(object));
  return manifest;
}

Json manifest_entry_to_json(const ManifestEntry& entry) {
  Json object = Json::object();
  object["chunkHashes"] = entry.chunk_hashes;
  object["path"] = entry.path;
  object["sha256"] = entry.sha256;
  object["size"] = entry.size;
  return object;
}

Json manifest_to_json(const Manifest& manifest) {
  Json array = Json::array();
  for (const auto& entry : manifest) array.push_back(manifest_entry_to_json(entry));
  return array;
}

std::uint64_t manifest_total_bytes(const Manifest& manifest) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const auto& entry : manifest) total = entry.size > kMax - total ? kMax : total + entry.size;
  return total;
}

std::vector<std::string> manifest_zip_paths(const Manifest& manifest) {
  constexpr std::string_view kSuffix = ".zip";
  std::vector<std::string> out;
  for (const auto& entry : manifest) {
    const std::string_view path = entry.path;
    if (path.ends_with(kSuffix)) {
      out.push_back(entry.path);
    }
  }
  return out;
}

bool is_enclosed_manifest_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  // A drive prefix ("C:"), which a Windows path join would treat as another volume.
  const char first = path.front();
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  if (letter && path.size() >= 2 && path[1] == ':') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view component = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (component == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace velkarune::download
