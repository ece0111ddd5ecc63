#pragma once
// The mounted volumes and the physical drives of the machine. On Linux the volumes are the entries
// of /proc/self/mountinfo with their sizes from statvfs, their labels from /dev/disk/by-label and
// their kind (rotating or not) from sysfs; the drives are the block devices of /sys/block that sit
// on a device (loop, RAM and device-mapper disks have none).
//
// Asking a mount for its size can wait for good: a network share whose server went away, a FUSE
// daemon that stopped. So the volume of one folder is found by the mount that folder lies on and
// only that mount is asked; the full listing asks every mount on a thread of its own and gives up
// on those that do not answer in time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velkarune::platform {

enum class DiskKind { Unknown, Hdd, Ssd };

struct Volume {
  std::string mount_point;      // as mounted, escapes decoded
  std::uint64_t total = 0;      // bytes
  std::uint64_t available = 0;  // bytes the user may still write
  std::string filesystem;       // the file-system type, "ext4"
  std::string source;           // the mount source, "/dev/sda1"
  unsigned major = 0;           // the device number of the mounted file system
  unsigned minor = 0;
  std::uint64_t mount_id = 0;  // the first field of its mountinfo line
  bool operator==(const Volume&) const = default;
};

// A mounted file system whose size could not be read, and why.
struct UnreadVolume {
  std::string mount_point;
  std::string reason;  // "no answer within 3 s", or the system's text
  bool operator==(const UnreadVolume&) const = default;
};

struct VolumeListing {
  std::vector<Volume> volumes;
  std::vector<UnreadVolume> unread;
};

struct VolumeNames {
  std::string label;  // empty when the volume has none
  std::string filesystem;
};

struct PhysicalDrive {
  std::uint32_t index = 0;
  std::string model;  // never empty
  std::string media;  // may be empty
  bool operator==(const PhysicalDrive&) const = default;
};

class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  // A fresh listing, one entry per mount path in the system's order; volumes of size 0 and
  // pseudo file systems are left out. A mount that has not told its size within limit (or that
  // failed to) is named in `unread` instead; the call takes at most about limit.
  virtual VolumeListing list(std::chrono::milliseconds limit) const = 0;
  // The volume that holds path (an existing file or folder, links followed): the mount it lies
  // on, whatever other mounts share a prefix of its path or its device number. Only that mount
  // is asked. None when path cannot be opened or lies on a file system the listing leaves out.
  virtual std::optional<Volume> hosting(const std::filesystem::path& path) const = 0;
  // None when the volume's names cannot be read.
  virtual std::optional<VolumeNames> names(const Volume& volume) const = 0;
  virtual DiskKind kind(const Volume& volume) const = 0;
  // The error is the system's text.
  virtual Result<std::vector<PhysicalDrive>, std::string> physical_drives() const = 0;
};

// Where the Linux facts are read; tests point them at fixture folders.
struct LinuxVolumeRoots {
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::filesystem::path by_label = "/dev/disk/by-label";
  std::filesystem::path sys = "/sys";
};

class LinuxVolumes final : public VolumeSource {
 public:
  explicit LinuxVolumes(LinuxVolumeRoots roots = {}) : roots_(std::move(roots)) {}
  VolumeListing list(std::chrono::milliseconds limit) const override;
  std::optional<Volume> hosting(const std::filesystem::path& path) const override;
  std::optional<VolumeNames> names(const Volume& volume) const override;
  DiskKind kind(const Volume& volume) const override;
  Result<std::vector<PhysicalDrive>, std::string> physical_drives() const override;

 private:
  LinuxVolumeRoots roots_;
};

}  // namespace velkarune::platform
