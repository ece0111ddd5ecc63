// The volume listing and the drive list over fixture files laid out like /proc, /dev and /sys.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/regular_file.h"
#include "platform/volumes_internal.h"
#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The lines carry no, one or two optional fields before the lone hyphen, so the file system type
// has to be found from the hyphen and not by a fixed column. Lines that do not parse, such as the
// one with device number x:1, are skipped without losing the rest, and the last line needs no
// newline.
TEST(Mountinfo, FieldsEscapesAndHiddenMounts) {
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "24 22 8:17 / /mnt/My\\040Games rw master:2 shared:3 - btrfs /dev/sdb1 rw\n"
      "garbage line\n"
      "25 22 8:33 / /mnt/My\\040Games rw - xfs /dev/sdc1 rw\n"
      "26 22 x:1 / /bad rw - ext4 /dev/x rw\n"
      "27 22 0:40 / /run rw - tmpfs tmpfs rw";
  // Mount 24 is absent because mount 25 was put on the same folder later and hides it.
  const std::vector<MountEntry> expected = {
      {22, 8, 1, "/", "ext4", "/dev/sda1"},
      {23, 0, 5, "/proc", "proc", "proc"},
      {25, 8, 33, "/mnt/My Games", "xfs", "/dev/sdc1"},
      {27, 0, 40, "/run", "tmpfs", "tmpfs"},
  };
  EXPECT_EQ(parse_mountinfo(text), expected);
  // By its id a mount is found even where a later one hides it.
  EXPECT_EQ(find_mount(text, 24), (MountEntry{24, 8, 17, "/mnt/My Games", "btrfs", "/dev/sdb1"}));
  EXPECT_EQ(find_mount(text, 27), expected[3]);
  // The id exists in the text, but its line is malformed, so it gives nothing. The id 2 asked for
  // next is only the first digit of other ids, which must not match.
  EXPECT_EQ(find_mount(text, 26), std::nullopt);
  EXPECT_EQ(find_mount(text, 2), std::nullopt);
  // Octal 134 is 92, a backslash, and 011 is 9, a tab. An escape that is not valid octal, or a
  // backslash at the very end, stays as written.
  EXPECT_EQ(decode_octal_escapes("a\\134b\\011c\\9zz\\"), "a\\b\tc\\9zz\\");
  // Hex 20 is the space; the second escape has one digit instead of two and is left alone.
  EXPECT_EQ(decode_hex_escapes("My\\x20Games\\x2"), "My Games\\x2");
}

// Builds a miniature system below temp_: a mount table, a by-label folder and a sysfs tree. The
// device numbers tie them together: 8:1 and 8:16 in the mount table are also the names of the
// links under sys/dev/block, so a change to one side needs the same change on the other.
class LinuxVolumesTest : public ::testing::Test {
 protected:
  LinuxVolumesTest() {
    roots_ = {temp_ / "mountinfo", temp_ / "by-label", temp_ / "sys"};
    // Two real folders stand in for mounted volumes, so statvfs answers for them.
    fs::create_directories(temp_ / "mnt/games");
    write_text(temp_ / "dev/sda1", "");
    // Four mounts: two on folders that exist, one pseudo file system, and one on a folder that is
    // never created, so that its size cannot be read.
    write_text(temp_ / "mountinfo", fmt::format("22 1 8:1 / {0}/mnt rw - ext4 {0}/dev/sda1 rw\n"
                                                "23 22 0:5 / /proc rw - proc proc rw\n"
                                                "24 22 8:16 / {0}/mnt/games rw - xfs /dev/sdb rw\n"
                                                "25 22 9:9 / {0}/gone rw - ext4 /dev/sdz rw\n",
                                                temp_.path().string()));
    fs::create_directories(roots_.by_label);
    // The link name holds the label with its space escaped, and the link target is the device file
    // that the first mount names as its source. The second mount has no such link and therefore no
    // label.
    fs::create_symlink(temp_ / "dev/sda1", roots_.by_label / "My\\x20Games");

    // sysfs: 8:1 is a partition of sda (a rotating disk), 8:16 the whole disk sdb (no rotation).
    write_text(roots_.sys / "block/sda/sda1/partition", "1");
    write_text(roots_.sys / "block/sda/queue/rotational", "1\n");
    write_text(roots_.sys / "block/sda/device/model", "  WDC WD40EFRX  \n");
    write_text(roots_.sys / "block/sdb/queue/rotational", "0\n");
    write_text(roots_.sys / "block/sdb/removable", "1\n");
    write_text(roots_.sys / "block/sdb/device/model", "Flash Disk");
    // This disk has a device folder but no model, so its own name has to serve. The loop device
    // below has no device folder at all, which keeps it out of the drive list.
    write_text(roots_.sys / "block/vda/queue/rotational", "1");
    fs::create_directories(roots_.sys / "block/vda/device");
    write_text(roots_.sys / "block/loop0/queue/rotational", "0");
    fs::create_directories(roots_.sys / "dev/block");
    // The link leads to the partition's folder, which has no queue of its own; the rotational flag
    // has to be taken from the disk folder above it.
    fs::create_directory_symlink(roots_.sys / "block/sda/sda1", roots_.sys / "dev/block/8:1");
    fs::create_directory_symlink(roots_.sys / "block/sdb", roots_.sys / "dev/block/8:16");
  }
  TempDir temp_;
  LinuxVolumeRoots roots_;
};

TEST_F(LinuxVolumesTest, ListsMountedVolumesWithSizesLabelsAndKinds) {
  const LinuxVolumes volumes(roots_);
  const auto [listing, unread] = volumes.list(std::chrono::seconds(30));
  ASSERT_EQ(listing.size(), 2u);  // the pseudo file system is left out
  // The mount whose size cannot be read is named with the reason.
  EXPECT_EQ(unread, (std::vector<UnreadVolume>{
                        {(temp_ / "gone").string(), "No such file or directory (os error 2)"}}));
  EXPECT_EQ(listing[0].mount_point, (temp_ / "mnt").string());
  EXPECT_EQ(listing[1].mount_point, (temp_ / "mnt/games").string());
  // The fake mount points are plain folders below temp_, so their size is that of the file system
  // holding temp_. The total is blocks times fragment size, in bytes.
  struct statvfs st {};
  ASSERT_EQ(::statvfs(temp_.path().c_str(), &st), 0);
  EXPECT_EQ(listing[0].total, static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize);
  // Free space can change while the test runs, so only its upper bound is checked.
  EXPECT_LE(listing[0].available, listing[0].total);

  const auto first = volumes.names(listing[0]);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->label, "My Games");
  EXPECT_EQ(first->filesystem, "ext4");
  EXPECT_EQ(volumes.names(listing[1])->label, "");
  EXPECT_EQ(volumes.kind(listing[0]), DiskKind::Hdd);
  // The disk sdb is marked removable as well, but the kind follows the rotational flag alone;
  // compare the drive list, where removable comes first.
  EXPECT_EQ(volumes.kind(listing[1]), DiskKind::Ssd);
  EXPECT_EQ(volumes.kind(Volume{.mount_point = "/run", .major = 0, .minor = 40}),
            DiskKind::Unknown);
  // No link for 7:7 exists under sys/dev/block, and the answer is Unknown instead of a failure.
  EXPECT_EQ(volumes.kind(Volume{.mount_point = "/x", .major = 7, .minor = 7}), DiskKind::Unknown);
}

TEST_F(LinuxVolumesTest, PhysicalDrivesAreTheDisksOnADevice) {
  const LinuxVolumes volumes(roots_);
  auto drives = volumes.physical_drives();
  ASSERT_TRUE(drives.ok());
  // Spaces and the newline around a model are trimmed, removable takes precedence over the
  // rotational flag, and the numbers count the listed drives from 0.
  const std::vector<PhysicalDrive> expected = {
      {0, "WDC WD40EFRX", "HDD"}, {1, "Flash Disk", "removable"}, {2, "vda", "HDD"}};
  EXPECT_EQ(*drives, expected);

  // Only the sysfs root is replaced here, the other roots keep their defaults.
  const LinuxVolumes without_sysfs(LinuxVolumeRoots{.sys = temp_ / "no-sys"});
  auto failed = without_sysfs.physical_drives();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(
      without_sysfs.list(std::chrono::seconds(30)).volumes.empty());  // the real mount table
}

TEST(LinuxVolumes, TheRealRootIsListed) {
  const auto listing = LinuxVolumes().list(std::chrono::seconds(30)).volumes;
  EXPECT_TRUE(std::any_of(listing.begin(), listing.end(),
                          [](const Volume& v) { return v.mount_point == "/"; }));
  for (const Volume& v : listing) EXPECT_GT(v.total, 0u) << v.mount_point;
}

// Returns the mount id of a path, or 0 when there is none. O_PATH gives a descriptor that merely
// names the place, without opening the file for reading. EXPECT is used because the ASSERT macros
// return without a value and do not fit a function that returns one.
std::uint64_t real_mount_id(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  const auto id = mount_id_of(fd);
  EXPECT_EQ(id, mount_id_from_fdinfo(fd)) << path;  // the fallback reads the same id
  ::close(fd);
  return id.value_or(0);
}

TEST(MountIds, StatxAndFdinfoNameTheMountInTheMountTable) {
  const auto mountinfo = read_regular_file("/proc/self/mountinfo");
  ASSERT_TRUE(mountinfo.ok());
  // The path /proc/self/fd is no mount of its own but lies inside /proc, so its id has to lead to
  // the entry for /proc.
  for (const char* path : {"/", "/proc", "/proc/self/fd"}) {
    const auto entry = find_mount(*mountinfo, real_mount_id(path));
    ASSERT_TRUE(entry.has_value()) << path;
    EXPECT_EQ(entry->mount_point, std::string_view(path) == "/" ? "/" : "/proc") << path;
  }
}

TEST(HostingVolume, IsTheMountThePathLiesOnWhateverItsMountPath) {
  TempDir temp;
  write_text(temp / "Games/file", "x");
  // The true id of the temporary folder's mount goes into a made-up table, which links the real
  // kernel answer to the fixture text.
  const std::uint64_t id = real_mount_id(temp.path());
  const fs::path mountinfo = temp / "mountinfo";
  // The table names the folder's mount elsewhere: no path prefix could lead to it, only its id.
  write_text(mountinfo, fmt::format("{0} 1 0:1 / /srv/elsewhere rw - xfs /dev/sdq1 rw\n"
                                    "{1} 1 0:2 / / rw - ext4 /dev/sda1 rw\n",
                                    id, id + 1));
  const LinuxVolumes volumes(LinuxVolumeRoots{.mountinfo = mountinfo});
  struct statvfs st {};
  ASSERT_EQ(::statvfs(temp.path().c_str(), &st), 0);
  for (const fs::path& path : {temp.path(), temp / "Games", temp / "Games/file"}) {
    const auto volume = volumes.hosting(path);
    ASSERT_TRUE(volume.has_value()) << path;
    EXPECT_EQ(volume->mount_point, "/srv/elsewhere");
    EXPECT_EQ(volume->filesystem, "xfs");
    EXPECT_EQ(volume->mount_id, id);
    // The mount point named in the table need not exist on this machine, so the size has to come
    // from the path that was asked about.
    EXPECT_EQ(volume->total, static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize);
  }
  EXPECT_EQ(volumes.hosting(temp / "missing"), std::nullopt);

  // A mount the table does not show, or one of a pseudo file system, hosts nothing.
  write_text(mountinfo, fmt::format("{} 1 0:1 / /srv/elsewhere rw - proc proc rw\n", id));
  EXPECT_EQ(volumes.hosting(temp.path()), std::nullopt);
  // Now the table has only a root mount with another id. By path it would contain the folder, but
  // a prefix match must not stand in for the id.
  write_text(mountinfo, fmt::format("{} 1 0:1 / / rw - ext4 /dev/sda1 rw\n", id + 1));
  EXPECT_EQ(volumes.hosting(temp.path()), std::nullopt);
  EXPECT_EQ(LinuxVolumes().hosting("/proc/self"), std::nullopt);
}

}  // namespace
}  // namespace velkarune::platform
