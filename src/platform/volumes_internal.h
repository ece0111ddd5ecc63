#pragma once
// The steps behind platform/volumes.h, for platform/volumes.cpp and its tests only;
// other modules use platform/volumes.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes.h"

namespace velkarune::platform {

struct MountEntry {
  std::uint64_t mount_id = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string mount_point;
  std::string filesystem;
  std::string source;
  bool operator==(const MountEntry&) const = default;
};

// The entries of a mountinfo text in order; malformed lines are skipped. When several entries
// share a mount path only the last one stays (it hides the others), at its own place.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
// The entry of the mount with that id, hidden or not; none when the text has none.
std::optional<MountEntry> find_mount(std::string_view mountinfo, std::uint64_t mount_id);

// The id of the mount that holds the open file fd, as mountinfo's first field gives it: from
// statx where the kernel reports it (Linux 5.8 on), else from /proc/self/fdinfo.
std::optional<std::uint64_t> mount_id_of(int fd);
// The fdinfo form alone (Linux 3.15 on).
std::optional<std::uint64_t> mount_id_from_fdinfo(int fd);

// The octal escapes of mountinfo fields ("\040" for a blank) decoded.
std::string decode_octal_escapes(std::string_view field);
// The "\xHH" escapes of udev's link names decoded.
std::string decode_hex_escapes(std::string_view name);

}  // namespace velkarune::platform
