#include "system/disk_info.h"

#include "core/unicode.h"

#include <cerrno>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace velkarune::system {

namespace fs = std::filesystem;

OrderedJson to_json(const DiskInfo& info) {
  OrderedJson json = OrderedJson::object();
  json["mount_point"] = info.mount_point;
  json["available"] = info.available;
  json["total"] = info.total;
  json["writable"] = info.writable;
  json["volume_label"] = info.volume_label;
  json["filesystem_name"] = info.filesystem_name;
  return json;
}

Result<fs::path> nearest_existing_ancestor(const std::string& given) {
  fs::path path(given);
  for (;;) {
    std::error_code ec;
    if (fs::status(path, ec).type() != fs::file_type::not_found && !ec) return path;
    // A path without a parent (empty, or a relative path whose leading part is missing) ends it.
    if (!path.has_relative_path() && path.has_root_path()) break;
    fs::path parent = path.parent_path();
    if (parent.empty() || parent == path) break;
    path = std::move(parent);
  }
  return AppError::invalid_input(fmt::format("path {} has no existing ancestor", given));
}

bool is_component_prefix(const fs::path& mount, const fs::path& path) {
  auto m = mount.begin();
  auto p = path.begin();
  for (; m != mount.end(); ++m, ++p) {
    if (m->empty()) continue;  // a trailing separator of the mount path
    if (p == path.end() || *m != *p) return false;
  }
  return true;
}

std::optional<DeviceNumber> device_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return DeviceNumber{::major(st.st_dev), ::minor(st.st_dev)};
}

std::optional<std::size_t> choose_hosting_volume(const std::vector<platform::Volume>& volumes, const fs::path& path,
                                                 std::optional<DeviceNumber> device) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    if (device && DeviceNumber{volumes[i].major, volumes[i].minor} != *device) continue;
    if (!is_component_prefix(volumes[i].mount_point, path)) continue;
    if (!chosen || volumes[i].mount_point.size() > volumes[*chosen].mount_point.size()) chosen = i;
  }
  return chosen;
}

bool write_test(const fs::path& folder, long pid) {
  const fs::path probe = folder / fmt::format(".velkarune-write-test-{}", pid);
  if (::mkdir(probe.c_str(), 0700) != 0) return false;
  (void)::rmdir(probe.c_str());  // a folder left behind is no error
  return true;
}

Result<DiskInfo> get_disk_info(const platform::VolumeSource& volumes, const std::string& path, long pid) {
  auto ancestor = nearest_existing_ancestor(path);
  if (!ancestor) return std::move(ancestor).error();

  // Mount paths are where the data really lands, so an absolute ancestor is matched with its
  // links resolved (a games folder linked onto another disk reports that disk).
  fs::path matched = *ancestor;
  if (matched.is_absolute()) {
    std::error_code ec;
    if (fs::path resolved = fs::canonical(matched, ec); !ec) matched = std::move(resolved);
  }
  const std::vector<platform::Volume> listing = volumes.list();
  const auto device = device_of(matched);
  const auto chosen = device ? choose_hosting_volume(listing, matched, *device) : std::nullopt;
  if (!chosen) return AppError::internal(fmt::format("no disk found that hosts {}", ancestor->string()));
  const platform::Volume& volume = listing[*chosen];

  DiskInfo info;
  info.mount_point = unicode::make_valid(volume.mount_point);
  if (auto names = volumes.names(volume)) {
    info.volume_label = unicode::make_valid(names->label);
    info.filesystem_name = unicode::make_valid(names->filesystem);
  }
  info.total = volume.total;
  info.available = volume.available;
  std::error_code ec;
  info.writable = fs::is_directory(*ancestor, ec) && write_test(*ancestor, pid);
  return info;
}

}  // namespace velkarune::system
