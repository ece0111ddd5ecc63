#include "download/install_scan.h"
#include "download/install_scan_internal.h"

#include <limits>
#include <system_error>

#include "platform/case_insensitive_path.h"

namespace velkarune::download {
namespace {

// The size of what the entry's path leads to, and whether it is a regular file; none when its
// metadata cannot be read.
struct Found {
  bool regular = false;
  std::uint64_t length = 0;
};

std::optional<Found> inspect(const std::filesystem::path& install_path,
                             const ManifestEntry& entry) {
  auto location = manifest_entry_location(install_path, entry);
  if (!location) return std::nullopt;
  std::error_code ec;
  const auto status = std::filesystem::status(*location, ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  Found found;
  found.regular = std::filesystem::is_regular_file(status);
  if (found.regular) {
    const auto length = std::filesystem::file_size(*location, ec);
    if (ec) return std::nullopt;
    found.length = length;
  }
  return found;
}

}  // namespace

std::optional<std::filesystem::path> manifest_entry_location(
    const std::filesystem::path& install_path, const ManifestEntry& entry) {
  if (!is_enclosed_manifest_path(entry.path)) return std::nullopt;
  return platform::resolve_ignoring_case(install_path, entry.path);
}

std::uint64_t sum_present_bytes(const std::filesystem::path& install_path,
                                const Manifest& manifest) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const auto& entry : manifest) {
    auto found = inspect(install_path, entry);
    if (!found || !found->regular || found->length != entry.size) continue;
    total = entry.size > kMax - total ? kMax : total + entry.size;
  }
  return total;
}

namespace {

bool counts_as_on_disk(const std::filesystem::path& install_path, const ManifestEntry& entry) {
  auto found = inspect(install_path, entry);
  // Folders report no length of their own, so only files can count here.
  return found && found->regular && found->length >= 1;
}

}  // namespace

std::uint32_t count_entries_on_disk(const std::filesystem::path& install_path,
                                    const Manifest& manifest) {
  std::uint32_t count = 0;
  for (const auto& entry : manifest) {
    if (counts_as_on_disk(install_path, entry) && count < std::numeric_limits<std::uint32_t>::max())
      ++count;
  }
  return count;
}

std::string agent_file_name(const std::filesystem::path& install_path, const ManifestEntry& entry) {
  std::string name = entry.path;
  if (auto location = manifest_entry_location(install_path, entry)) {
    auto relative = location->lexically_relative(install_path);
    if (!relative.empty()) name = relative.generic_string();
  }
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

PreScan pre_scan(const std::filesystem::path& install_path, const Manifest& manifest) {
  PreScan scan;
  scan.file_names.reserve(manifest.size());
  scan.present.reserve(manifest.size());
  for (const auto& entry : manifest) {
    const bool present = counts_as_on_disk(install_path, entry);
    if (present && scan.on_disk < std::numeric_limits<std::uint32_t>::max()) ++scan.on_disk;
    scan.present.push_back(present);
    scan.file_names.push_back(agent_file_name(install_path, entry));
  }
  return scan;
}

}  // namespace velkarune::download
