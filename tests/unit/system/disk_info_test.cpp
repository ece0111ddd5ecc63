// Disk information: the nearest existing ancestor, the hosting volume by whole path components,
// the write test, and the reply's shape, over a scripted volume listing and real folders.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include "support/temp_dir.h"
#include "system/disk_info.h"

namespace velkarune::system {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class ScriptedVolumes final : public platform::VolumeSource {
 public:
  std::vector<platform::Volume> volumes;
  std::optional<platform::VolumeNames> volume_names = platform::VolumeNames{"Games", "ext4"};

  std::vector<platform::Volume> list() const override { return volumes; }
  std::optional<platform::VolumeNames> names(const platform::Volume&) const override { return volume_names; }
  platform::DiskKind kind(const platform::Volume&) const override { return platform::DiskKind::Unknown; }
  Result<std::vector<platform::PhysicalDrive>, std::string> physical_drives() const override {
    return std::vector<platform::PhysicalDrive>{};
  }
};

// A listed volume; an existing mount path carries the device that really holds it.
platform::Volume volume(std::string mount, std::uint64_t total = 1000, std::uint64_t available = 400) {
  const DeviceNumber device = device_of(mount).value_or(DeviceNumber{});
  return platform::Volume{
      .mount_point = std::move(mount), .total = total, .available = available, .major = device.major, .minor = device.minor};
}

TEST(HostingVolume, LongestWholeComponentPrefixWinsAndTheFirstKeepsATie) {
  std::vector<platform::Volume> listing = {volume("/"), volume("/mnt/data"), volume("/mnt/dat"), volume("/mnt/data"),
                                           volume("/srv/")};
  for (platform::Volume& entry : listing) entry.major = entry.minor = 0;  // all on one device
  struct Case {
    const char* path;
    std::optional<std::size_t> chosen;
  };
  for (const Case& c : {Case{"/mnt/data/wow", 1}, Case{"/mnt/data", 1}, Case{"/mnt/dataold/x", 0},
                        Case{"/mnt/other", 0}, Case{"/srv/games", 4}, Case{"/", 0}, Case{"relative/x", std::nullopt}}) {
    EXPECT_EQ(choose_hosting_volume(listing, c.path, DeviceNumber{}), c.chosen) << c.path;
  }
  EXPECT_EQ(choose_hosting_volume({}, "/x", DeviceNumber{}), std::nullopt);
}

TEST(HostingVolume, OnlyAVolumeOfThePathsOwnDeviceHostsIt) {
  std::vector<platform::Volume> listing = {volume("/"), volume("/mnt/data")};
  listing[0].major = 254;
  listing[0].minor = 0;
  listing[1].major = 8;
  listing[1].minor = 1;
  EXPECT_EQ(choose_hosting_volume(listing, "/mnt/data/wow", DeviceNumber{8, 1}), 1u);
  EXPECT_EQ(choose_hosting_volume(listing, "/home/wow", DeviceNumber{254, 0}), 0u);
  // A path on a file system the listing leaves out: "/" leads it, but holds none of its files.
  EXPECT_EQ(choose_hosting_volume(listing, "/proc/self", DeviceNumber{0, 20}), std::nullopt);
  EXPECT_EQ(choose_hosting_volume(listing, "/mnt/data/wow", DeviceNumber{254, 0}), 0u);
}

TEST(DiskInfo, APathOnAFileSystemTheListingLeavesOutFindsNoDisk) {
  const platform::LinuxVolumes volumes;
  for (const char* path : {"/proc/self", "/proc/self/fd"}) {
    auto info = get_disk_info(volumes, path, 1);
    ASSERT_FALSE(info.ok()) << path << " answered " << (info.ok() ? info->mount_point : "");
    EXPECT_EQ(info.error(), AppError::internal(fmt::format("no disk found that hosts {}", path)));
  }
}

TEST(NearestAncestor, WalksUpToAnExistingPartOrNamesTheGivenPath) {
  TempDir temp;
  fs::create_directories(temp / "Games");
  testing::write_text(temp / "file.txt", "x");
  EXPECT_EQ(*nearest_existing_ancestor((temp / "Games").string()), temp / "Games");
  EXPECT_EQ(*nearest_existing_ancestor((temp / "Games/New/WoW").string()), temp / "Games");
  EXPECT_EQ(*nearest_existing_ancestor((temp / "file.txt").string()), temp / "file.txt");
  EXPECT_EQ(*nearest_existing_ancestor("/no-such-root-folder/x"), fs::path("/"));

  for (const char* given : {"", "Q:\\x", "no-such-relative-folder/x"}) {
    auto missing = nearest_existing_ancestor(given);
    ASSERT_FALSE(missing.ok()) << given;
    EXPECT_EQ(missing.error(), AppError::invalid_input(fmt::format("path {} has no existing ancestor", given)));
  }
  EXPECT_EQ(app_error_display(nearest_existing_ancestor("").error()), "invalid input: path  has no existing ancestor");
}

TEST(DiskInfo, ReportsTheHostingVolumeOfTheNearestFolderAndRemovesTheTestFolder) {
  TempDir temp;
  fs::create_directories(temp / "Games");
  ScriptedVolumes volumes;
  volumes.volumes = {volume("/", 10, 5), volume(fs::canonical(temp.path()).string(), 2000, 700)};

  auto info = get_disk_info(volumes, (temp / "Games/New/WoW").string(), 4242);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(*info, (DiskInfo{fs::canonical(temp.path()).string(), 700, 2000, true, "Games", "ext4"}));
  EXPECT_FALSE(fs::exists(temp / "Games/.velkarune-write-test-4242"));
  EXPECT_EQ(to_json(*info).dump(),
            fmt::format(R"({{"mount_point":"{}","available":700,"total":2000,"writable":true,"volume_label":"Games",)"
                        R"("filesystem_name":"ext4"}})",
                        fs::canonical(temp.path()).string()));
}

TEST(DiskInfo, AFileOrALeftoverTestFolderIsNotWritable) {
  TempDir temp;
  testing::write_text(temp / "file.txt", "x");
  fs::create_directories(temp / "Install/.velkarune-write-test-77");
  ScriptedVolumes volumes;
  volumes.volumes = {volume("/")};

  auto on_file = get_disk_info(volumes, (temp / "file.txt").string(), 77);
  ASSERT_TRUE(on_file.ok());
  EXPECT_FALSE(on_file->writable);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);

  auto leftover = get_disk_info(volumes, (temp / "Install").string(), 77);
  ASSERT_TRUE(leftover.ok());
  EXPECT_FALSE(leftover->writable);
  EXPECT_TRUE(fs::is_directory(temp / "Install/.velkarune-write-test-77"));
  EXPECT_TRUE(get_disk_info(volumes, (temp / "Install").string(), 78)->writable);
}

TEST(DiskInfo, AFolderLinkedOntoAnotherVolumeReportsThatVolume) {
  TempDir temp;
  fs::create_directories(temp / "big/games");
  fs::create_directories(temp / "home");
  fs::create_directory_symlink(temp / "big/games", temp / "home/games");
  const std::string big = fs::canonical(temp / "big").string();
  ScriptedVolumes volumes;
  volumes.volumes = {volume("/", 1, 1), volume(big, 9, 3)};
  auto info = get_disk_info(volumes, (temp / "home/games/WoW").string(), 1);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->mount_point, big);
}

TEST(DiskInfo, FailuresAndUnreadableNames) {
  TempDir temp;
  ScriptedVolumes volumes;
  volumes.volumes = {volume("/elsewhere")};
  auto unhosted = get_disk_info(volumes, temp.path().string(), 1);
  ASSERT_FALSE(unhosted.ok());
  EXPECT_EQ(unhosted.error(), AppError::internal(fmt::format("no disk found that hosts {}", temp.path().string())));
  EXPECT_EQ(get_disk_info(volumes, "", 1).error().kind(), AppError::Kind::InvalidInput);

  volumes.volumes = {volume("/")};
  volumes.volume_names = std::nullopt;
  auto nameless = get_disk_info(volumes, temp.path().string(), 1);
  ASSERT_TRUE(nameless.ok());
  EXPECT_EQ(nameless->volume_label, "");
  EXPECT_EQ(nameless->filesystem_name, "");

  // A mount path that is not UTF-8 reaches the page with U+FFFD in place of the bad byte.
  fs::create_directories(temp / "\xff");
  const std::string odd = fs::canonical(temp / "\xff").string();
  volumes.volumes = {volume("/"), volume(odd)};
  volumes.volume_names = platform::VolumeNames{"", "xfs"};
  auto lossy = get_disk_info(volumes, odd, 1);
  ASSERT_TRUE(lossy.ok());
  EXPECT_EQ(lossy->mount_point, odd.substr(0, odd.size() - 1) + "\uFFFD");
  EXPECT_EQ(lossy->volume_label, "");
  EXPECT_EQ(lossy->filesystem_name, "xfs");
}

}  // namespace
}  // namespace velkarune::system
