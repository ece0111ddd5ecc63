#include "system/disk_info.h"

#include "core/input_rules.h"
#include "core/unicode.h"

#include <fmt/format.h>
#include <sys/stat.h>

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
  return AppError::invalid_input(fmt::format("path {} has no existing ancestor", excerpt(given)));
}

namespace {

// Whether a folder named ".velkarune-write-test-<pid>" can be created in folder; it is removed
// again at once.
bool write_test(const fs::path& folder, long pid) {
  const fs::path probe = folder / fmt::format(".velkarune-write-test-{}", pid);
  if (::mkdir(probe.c_str(), 0700) != 0) return false;
  (void)::rmdir(probe.c_str());  // a folder left behind is no error
  return true;
}

}  // namespace

Result<DiskInfo> get_disk_info(const platform::VolumeSource& volumes, const std::string& path,
                               long pid) {
  auto ancestor = nearest_existing_ancestor(path);
  if (!ancestor) return std::move(ancestor).error();

  // The mount that the ancestor lies on with its links followed: a games folder linked onto
  // another disk reports that disk. A file system the listing leaves out (/proc, an empty FUSE
  // mount) hosts nothing, although "/" leads every path.
  const auto hosting = volumes.hosting(*ancestor);
  if (!hosting)
    return AppError::internal(
        fmt::format("no disk found that hosts {}", excerpt(ancestor->string())));
  const platform::Volume& volume = *hosting;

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
