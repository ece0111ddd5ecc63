#pragma once
// Which volume would receive a chosen install folder, its size and free space, whether a folder
// can be created there, and the volume's label and file-system type. The folder usually does not
// exist yet, so the nearest existing part of the path stands for it. No state between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// True when mount is a prefix of path by whole components ("/mnt/data" hosts "/mnt/data/x", not
// "/mnt/dataold").
bool is_component_prefix(const std::filesystem::path& mount, const std::filesystem::path& path);

// The device number of a mounted file system, as stat reports it for the files on it.
struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
  bool operator==(const DeviceNumber&) const = default;
};

// The device that holds path (links followed); none when it cannot be read.
std::optional<DeviceNumber> device_of(const std::filesystem::path& path);

// The index of the volume with the longest mount path that is a component prefix of path and,
// when a device is given, whose device is the one holding path; the first one met wins a tie. With
// the device a path on a file system the listing leaves out (a pseudo file system, an empty FUSE
// mount) finds no volume even though "/" leads every path. None when no volume qualifies.
std::optional<std::size_t> choose_hosting_volume(const std::vector<platform::Volume>& volumes,
                                                 const std::filesystem::path& path,
                                                 std::optional<DeviceNumber> device = std::nullopt);

// Whether a folder named ".velkarune-write-test-<pid>" can be created in folder; it is removed
// again at once.
bool write_test(const std::filesystem::path& folder, long pid);

// The body of get_disk_info.
Result<DiskInfo> get_disk_info(const platform::VolumeSource& volumes, const std::string& path, long pid);

}  // namespace velkarune::system
