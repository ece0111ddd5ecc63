// A real btrfs file system on a loop device: every subvolume, the top level included, gives its
// files a device number that the mount table never shows, so the hosting mount has to be found
// by the mount itself. The install page's disk query and the tuner's disk kind both rely on it.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "download/tuner.h"
#include "integration/mounts/private_mounts.h"
#include "platform/regular_file.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"
#include "system/disk_info.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;

class BtrfsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(btrfs_.failure(), "") << "no btrfs file system to test on"; }

  TempDir temp_;
  BtrfsImage btrfs_{temp_.path()};
};

TEST_F(BtrfsTest, TheTopLevelAndASubvolumeReportTheirMount) {
  fs::create_directories(btrfs_.top() / "plain");
  fs::create_directories(temp_ / "home");
  fs::create_directory_symlink(btrfs_.subvolume(), temp_ / "home/games");
  struct statvfs expected {};
  ASSERT_EQ(::statvfs(btrfs_.top().c_str(), &expected), 0);

  const platform::LinuxVolumes volumes;
  for (const fs::path& path : {btrfs_.top(), btrfs_.top() / "plain/New/WoW", btrfs_.subvolume(),
                               btrfs_.subvolume() / "WoW", temp_ / "home/games/WoW"}) {
    auto info = system::get_disk_info(volumes, path.string(), ::getpid());
    ASSERT_TRUE(info.ok()) << path << ": " << app_error_display(info.error());
    EXPECT_EQ(info->mount_point, btrfs_.top().string()) << path;
    EXPECT_EQ(info->filesystem_name, "btrfs") << path;
    EXPECT_EQ(info->total, static_cast<std::uint64_t>(expected.f_blocks) * expected.f_frsize)
        << path;
    EXPECT_TRUE(info->writable) << path;
  }
}

TEST_F(BtrfsTest, TheTunersDiskKindIsThatOfTheDeviceUnderTheImage) {
  auto rotational =
      platform::read_regular_file(fs::path("/sys/block") / btrfs_.loop_name() / "queue/rotational");
  ASSERT_TRUE(rotational.ok()) << btrfs_.loop_name() << ": " << rotational.error().text;
  const download::DiskKind expected =
      rotational->front() == '1' ? download::DiskKind::Hdd : download::DiskKind::Ssd;

  const platform::LinuxVolumes volumes;
  for (const fs::path& path : {btrfs_.top() / "New", btrfs_.subvolume() / "WoW"}) {
    EXPECT_EQ(download::disk_kind_name(download::detect_disk_kind(volumes, path)),
              download::disk_kind_name(expected))
        << path;
  }
}

}  // namespace
}  // namespace velkarune::testing
