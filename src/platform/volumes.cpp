#include "platform/volumes.h"
#include "platform/volumes_internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/os_error.h"
#include "platform/regular_file.h"

namespace velkarune::platform {

namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) break;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A small sysfs attribute, trimmed; none when it cannot be read.
std::optional<std::string> read_attribute(const fs::path& path) {
  auto text = read_regular_file(path);
  if (!text) return std::nullopt;
  return std::string(trim_blanks(*text));
}

// Decimal digits only, at least one, at most 32 bits.
std::optional<unsigned> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

bool parse_device_number(std::string_view text, unsigned& major, unsigned& minor) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto high = parse_decimal(text.substr(0, colon));
  const auto low = parse_decimal(text.substr(colon + 1));
  if (!high || !low) return false;
  major = *high;
  minor = *low;
  return true;
}

// One line of mountinfo: id, parent, major:minor, root, mount point, options, optional fields...,
// "-", type, source. None for a malformed line.
std::optional<MountEntry> parse_mountinfo_line(std::string_view line) {
  const auto fields = split_blanks(line);
  const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
  if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 ||
      fields.end() - dash < 3) {
    return std::nullopt;
  }
  MountEntry entry;
  const auto id = parse_decimal(fields[0]);
  if (!id || !parse_device_number(fields[2], entry.major, entry.minor)) return std::nullopt;
  entry.mount_id = *id;
  entry.mount_point = decode_octal_escapes(fields[4]);
  entry.filesystem = decode_octal_escapes(dash[1]);
  entry.source = decode_octal_escapes(dash[2]);
  return entry;
}

template <class F>
void for_each_line(std::string_view text, F&& fn) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    fn(text.substr(at, end - at));
    at = end + 1;
  }
}

struct Sizes {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

Sizes sizes_of(const struct statvfs& st) {
  const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  return Sizes{static_cast<std::uint64_t>(st.f_blocks) * unit,
               static_cast<std::uint64_t>(st.f_bavail) * unit};
}

Volume volume_of(MountEntry entry, const Sizes& sizes) {
  return Volume{
      .mount_point = std::move(entry.mount_point),
      .total = sizes.total,
      .available = sizes.available,
      .filesystem = std::move(entry.filesystem),
      .source = std::move(entry.source),
      .major = entry.major,
      .minor = entry.minor,
      .mount_id = entry.mount_id,
  };
}

// The mounts whose size query has not come back. A later listing does not ask them again, so a
// mount that never answers holds one thread, not one for each listing. Never destroyed: a thread
// still waiting on a mount may outlive the statics of main.
struct PendingMounts {
  std::mutex mutex;
  std::set<std::pair<std::uint64_t, std::string>> mounts;  // id and mount path
};

PendingMounts& pending_mounts() {
  static auto* pending = new PendingMounts;
  return *pending;
}

// The answers of one listing's size queries, each asked on a thread of its own.
struct SizeRound {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::optional<Result<Sizes, std::string>>> answers;
  std::size_t waiting = 0;
};

std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{:g} s", std::chrono::duration<double>(limit).count());
}

// The size of each mount, or why it could not be read: the system's text, or that it did not
// answer by the end of limit.
std::vector<Result<Sizes, std::string>> sizes_within(const std::vector<MountEntry>& mounts,
                                                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto round = std::make_shared<SizeRound>();
  round->answers.resize(mounts.size());
  std::vector<bool> asked(mounts.size(), false);
  PendingMounts& pending = pending_mounts();
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    auto key = std::pair{mounts[i].mount_id, mounts[i].mount_point};
    {
      std::lock_guard lock(pending.mutex);
      if (!pending.mounts.insert(key).second) continue;
    }
    asked[i] = true;
    {
      std::lock_guard lock(round->mutex);
      ++round->waiting;
    }
    auto ask = [round, &pending, i, key] {
      struct statvfs st {};
      Result<Sizes, std::string> answer = Failure{std::string()};
      if (::statvfs(key.second.c_str(), &st) == 0) {
        answer = sizes_of(st);
      } else {
        answer = Failure{last_os_error_text()};
      }
      {
        std::lock_guard lock(pending.mutex);
        pending.mounts.erase(key);
      }
      std::lock_guard lock(round->mutex);
      round->answers[i] = std::move(answer);
      --round->waiting;
      round->done.notify_all();
    };
    try {
      std::thread(std::move(ask)).detach();
    } catch (const std::system_error& e) {
      {
        std::lock_guard lock(pending.mutex);
        pending.mounts.erase(key);
      }
      std::lock_guard lock(round->mutex);
      round->answers[i] = Failure{std::string(e.what())};
      --round->waiting;
    }
  }
  std::unique_lock lock(round->mutex);
  round->done.wait_until(lock, deadline, [&] { return round->waiting == 0; });
  std::vector<Result<Sizes, std::string>> out;
  out.reserve(mounts.size());
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (round->answers[i]) {
      out.push_back(*round->answers[i]);
    } else if (asked[i]) {
      out.push_back(Failure{fmt::format("no answer within {}", seconds_text(limit))});
    } else {
      out.push_back(Failure{std::string("still no answer to an earlier query")});
    }
  }
  return out;
}

// The block device behind a volume: the device number of its files, or, for a file system that
// numbers them on an anonymous device (btrfs gives every subvolume one), the device node it was
// mounted from.
std::optional<std::pair<unsigned, unsigned>> block_device_of(const Volume& volume) {
  if (volume.major != 0) return std::pair{volume.major, volume.minor};
  if (!volume.source.starts_with("/dev/")) return std::nullopt;
  struct stat st {};
  if (::stat(volume.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return std::pair{::major(st.st_rdev), ::minor(st.st_rdev)};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> label_of_device(const fs::path& by_label, const Volume& volume) {
  std::error_code ec;
  fs::directory_iterator it(by_label, ec);
  if (ec) return std::nullopt;
  std::error_code source_ec;
  const fs::path source = volume.source.empty() || volume.source.front() != '/'
                              ? fs::path()
                              : fs::canonical(volume.source, source_ec);
  for (const auto& entry : it) {
    struct stat st {};
    // The link points at the device node; btrfs and other anonymous-device file systems are
    // matched by their source device instead of the device number.
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    const bool same_number = S_ISBLK(st.st_mode) && volume.major != 0 &&
                             ::major(st.st_rdev) == volume.major &&
                             ::minor(st.st_rdev) == volume.minor;
    std::error_code link_ec;
    const bool same_source =
        !source.empty() && !source_ec && fs::canonical(entry.path(), link_ec) == source;
    if (same_number || same_source) return decode_hex_escapes(entry.path().filename().string());
  }
  return std::string();
}

}  // namespace

std::string decode_octal_escapes(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i >= 4 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        octal(field[i + 2]) && octal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

std::string decode_hex_escapes(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && name.size() - i >= 4 && name[i + 1] == 'x' &&
        hex_value(name[i + 2]) >= 0 && hex_value(name[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(name[i + 2]) * 16 + hex_value(name[i + 3]));
      i += 3;
      continue;
    }
    out += name[i];
  }
  return out;
}

namespace {

// File-system types that hold no user files even when they report a size.
bool is_pseudo_filesystem(std::string_view type) {
  static constexpr std::array<std::string_view, 22> kPseudo = {
      "autofs",   "binfmt_misc", "bpf",      "cgroup",   "cgroup2",    "configfs",
      "debugfs",  "devpts",      "devtmpfs", "efivarfs", "fusectl",    "hugetlbfs",
      "mqueue",   "nsfs",        "proc",     "pstore",   "rpc_pipefs", "securityfs",
      "squashfs", "sysfs",       "tracefs",  "ramfs"};
  return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> entries;
  for_each_line(text, [&](std::string_view line) {
    auto entry = parse_mountinfo_line(line);
    if (!entry) return;
    // A later mount on the same path hides the earlier one.
    std::erase_if(entries,
                  [&](const MountEntry& seen) { return seen.mount_point == entry->mount_point; });
    entries.push_back(std::move(*entry));
  });
  return entries;
}

std::optional<MountEntry> find_mount(std::string_view mountinfo, std::uint64_t mount_id) {
  std::optional<MountEntry> found;
  for_each_line(mountinfo, [&](std::string_view line) {
    if (found) return;
    auto entry = parse_mountinfo_line(line);
    if (entry && entry->mount_id == mount_id) found = std::move(entry);
  });
  return found;
}

std::optional<std::uint64_t> mount_id_from_fdinfo(int fd) {
  auto text = read_regular_file(fmt::format("/proc/self/fdinfo/{}", fd));
  if (!text) return std::nullopt;
  std::optional<std::uint64_t> id;
  for_each_line(*text, [&](std::string_view line) {
    constexpr std::string_view kKey = "mnt_id:";
    if (!id && line.starts_with(kKey)) id = parse_decimal(trim_blanks(line.substr(kKey.size())));
  });
  return id;
}

std::optional<std::uint64_t> mount_id_of(int fd) {
  struct statx st {};
  // Only the mount is wanted: a network file system need not fetch fresh attributes for it.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) == 0 &&
      (st.stx_mask & STATX_MNT_ID)) {
    return st.stx_mnt_id;
  }
  return mount_id_from_fdinfo(fd);
}

VolumeListing LinuxVolumes::list(std::chrono::milliseconds limit) const {
  auto text = read_regular_file(roots_.mountinfo);
  if (!text) return {};
  std::vector<MountEntry> mounts = parse_mountinfo(*text);
  std::erase_if(mounts,
                [](const MountEntry& entry) { return is_pseudo_filesystem(entry.filesystem); });
  auto sizes = sizes_within(mounts, limit);
  VolumeListing listing;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (!sizes[i]) {
      listing.unread.push_back(
          UnreadVolume{std::move(mounts[i].mount_point), std::move(sizes[i]).error()});
    } else if (sizes[i]->total != 0) {
      listing.volumes.push_back(volume_of(std::move(mounts[i]), *sizes[i]));
    }
  }
  return listing;
}

std::optional<Volume> LinuxVolumes::hosting(const fs::path& path) const {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto id = mount_id_of(fd);
  if (!id) return std::nullopt;
  auto text = read_regular_file(roots_.mountinfo);
  if (!text) return std::nullopt;
  auto entry = find_mount(*text, *id);
  if (!entry || is_pseudo_filesystem(entry->filesystem)) return std::nullopt;
  // The sizes of the folder's own file system, asked through the folder: the mount path itself
  // may lead through other mounts, or be hidden under a later one.
  struct statvfs st {};
  if (::fstatvfs(fd, &st) != 0) return std::nullopt;
  const Sizes sizes = sizes_of(st);
  if (sizes.total == 0) return std::nullopt;
  return volume_of(std::move(*entry), sizes);
}

std::optional<VolumeNames> LinuxVolumes::names(const Volume& volume) const {
  // A machine without labelled volumes has no by-label folder: the label is then simply empty.
  auto label = label_of_device(roots_.by_label, volume);
  return VolumeNames{label.value_or(""), volume.filesystem};
}

DiskKind LinuxVolumes::kind(const Volume& volume) const {
  const auto number = block_device_of(volume);
  if (!number) return DiskKind::Unknown;  // no block device behind it (tmpfs, overlay)
  std::error_code ec;
  fs::path device = fs::canonical(
      roots_.sys / "dev/block" / fmt::format("{}:{}", number->first, number->second), ec);
  if (ec) return DiskKind::Unknown;
  // A partition has no queue of its own: its disk is the folder above it.
  if (fs::exists(device / "partition", ec)) device = device.parent_path();
  const auto rotational = read_attribute(device / "queue/rotational");
  if (rotational == "1") return DiskKind::Hdd;
  if (rotational == "0") return DiskKind::Ssd;
  return DiskKind::Unknown;
}

Result<std::vector<PhysicalDrive>, std::string> LinuxVolumes::physical_drives() const {
  std::error_code ec;
  fs::directory_iterator it(roots_.sys / "block", ec);
  if (ec) return Failure{os_error_text(ec)};
  std::vector<std::string> names;
  for (const auto& entry : it) {
    std::error_code exists_ec;
    if (fs::exists(entry.path() / "device", exists_ec))
      names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<PhysicalDrive> drives;
  for (const std::string& name : names) {
    const fs::path disk = roots_.sys / "block" / name;
    std::string model = read_attribute(disk / "device/model").value_or("");
    // Virtual disks (virtio) carry no model name; the kernel's name stands in for it.
    if (model.empty()) model = name;
    std::string media;
    if (read_attribute(disk / "removable") == "1") {
      media = "removable";
    } else if (const auto rotational = read_attribute(disk / "queue/rotational")) {
      media = *rotational == "1" ? "HDD" : *rotational == "0" ? "SSD" : "";
    }
    drives.push_back(PhysicalDrive{static_cast<std::uint32_t>(drives.size()), std::move(model),
                                   std::move(media)});
  }
  return drives;
}

}  // namespace velkarune::platform
