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

// The entry's location with the folders listed once for the whole manifest: a scan of a folder of
// thousands of files would otherwise list and case-fold it for every name that differs in case
// or is missing.
std::optional<std::filesystem::path> located(const std::filesystem::path& install_path,
                                             const ManifestEntry& entry,
                                             platform::CaseInsensitiveResolver& names) {
  if (!is_enclosed_manifest_path(entry.path)) return std::nullopt;
  return names.resolve(install_path, entry.path);
}

std::optional<Found> inspect(const std::optional<std::filesystem::path>& location) {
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

bool counts_as_on_disk(const std::optional<std::filesystem::path>& location) {
  auto found = inspect(location);
  // Folders report no length of their own, so only files can count here.
  return found && found->regular && found->length >= 1;
}

std::string agent_name_at(const std::filesystem::path& install_path, const ManifestEntry& entry,
                          const std::optional<std::filesystem::path>& location) {
  std::string name = entry.path;
  if (location) {
    auto relative = location->lexically_relative(install_path);
    if (!relative.empty()) name = relative.generic_string();
  }
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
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
  platform::CaseInsensitiveResolver names;
  std::uint64_t total = 0;
  for (const auto& entry : manifest) {
    auto found = inspect(located(install_path, entry, names));
    if (!found || !found->regular || found->length != entry.size) continue;
    total = entry.size > kMax - total ? kMax : total + entry.size;
  }
  return total;
}

std::uint32_t count_entries_on_disk(const std::filesystem::path& install_path,
                                    const Manifest& manifest) {
  platform::CaseInsensitiveResolver names;
  std::uint32_t count = 0;
  for (const auto& entry : manifest) {
    if (counts_as_on_disk(located(install_path, entry, names)) &&
        count < std::numeric_limits<std::uint32_t>::max())
      ++count;
  }
  return count;
}

std::string agent_file_name(const std::filesystem::path& install_path, const ManifestEntry& entry) {
  return agent_name_at(install_path, entry, manifest_entry_location(install_path, entry));
}

PreScan pre_scan(const std::filesystem::path& install_path, const Manifest& manifest) {
  platform::CaseInsensitiveResolver names;
  PreScan scan;
  scan.file_names.reserve(manifest.size());
  scan.present.reserve(manifest.size());
  for (const auto& entry : manifest) {
    const auto location = located(install_path, entry, names);
    const bool present = counts_as_on_disk(location);
    if (present && scan.on_disk < std::numeric_limits<std::uint32_t>::max()) ++scan.on_disk;
    scan.present.push_back(present);
    scan.file_names.push_back(agent_name_at(install_path, entry, location));
  }
  return scan;
}

}  // namespace velkarune::download
