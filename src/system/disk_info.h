#pragma once
// Which volume would receive a chosen install folder, its size and free space, whether a folder
// can be created there, and the volume's label and file-system type. The folder usually does not
// exist yet, so the nearest existing part of the path stands for it. No state between calls.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/volumes.h"

namespace velkarune::system {

struct DiskInfo {
  std::string mount_point;
  std::uint64_t available = 0;
  std::uint64_t total = 0;
  bool writable = false;
  std::string volume_label;
  std::string filesystem_name;
  bool operator==(const DiskInfo&) const = default;
};

// {"mount_point", "available", "total", "writable", "volume_label", "filesystem_name"}.
OrderedJson to_json(const DiskInfo& info);

// The path itself when it exists (links followed), else its nearest existing parent. Failure:
// InvalidInput "path {} has no existing ancestor" with the path as given.
Result<std::filesystem::path> nearest_existing_ancestor(const std::string& given);

// The body of get_disk_info. The hosting volume is the mount that the nearest existing ancestor
// lies on (links followed), and only that mount is asked for its size.
Result<DiskInfo> get_disk_info(const platform::VolumeSource& volumes, const std::string& path,
                               long pid);

}  // namespace velkarune::system
