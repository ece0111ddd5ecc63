// Disk information: the nearest existing ancestor, the write test, the reply's shape and its
// failures, over a scripted hosting volume and real folders. The hosting mount itself is found on
// real file systems (tests/unit/platform and tests/integration/mounts).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include "support/scripted_volumes.h"
#include "support/temp_dir.h"
#include "system/disk_info.h"

namespace velkarune::system {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Hosts every path on one scripted volume, named "Games" (ext4) unless a test says otherwise.
struct GamesVolume : testing::ScriptedVolumes {
  // Only the names are set here. Until a test assigns volume, the lookup finds no hosting disk,
  // which the failure test relies on.
  GamesVolume() { volume_names = platform::VolumeNames{"Games", "ext4"}; }
};

platform::Volume volume(std::string mount, std::uint64_t total = 1000,
                        std::uint64_t available = 400) {
  return platform::Volume{.mount_point = std::move(mount), .total = total, .available = available};
}

// Uses the real volume listing. The paths exist, so the ancestor search succeeds and the failure
// comes from the hosting lookup instead.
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
  // Neither New nor WoW exists, so the walk climbs two levels and stops at Games. In the next
  // check a file counts as an existing part too, and is returned as it is.
  EXPECT_EQ(*nearest_existing_ancestor((temp / "Games/New/WoW").string()), temp / "Games");
  EXPECT_EQ(*nearest_existing_ancestor((temp / "file.txt").string()), temp / "file.txt");
  // An absolute path can climb as far as the root, so it always has an ancestor.
  EXPECT_EQ(*nearest_existing_ancestor("/no-such-root-folder/x"), fs::path("/"));

  // None of these starts at the root: on Linux, "Q:\x" is just a relative name with a backslash in
  // it. The walk runs out of parts without falling back to the working directory, and the error
  // names the path as given.
  for (const char* given : {"", "Q:\\x", "no-such-relative-folder/x"}) {
    auto missing = nearest_existing_ancestor(given);
    ASSERT_FALSE(missing.ok()) << given;
    EXPECT_EQ(missing.error(),
              AppError::invalid_input(fmt::format("path {} has no existing ancestor", given)));
  }
  // The two spaces are where the empty path is printed.
  EXPECT_EQ(app_error_display(nearest_existing_ancestor("").error()),
            "invalid input: path  has no existing ancestor");
}

TEST(DiskInfo, ReportsTheHostingVolumeOfTheNearestFolderAndRemovesTheTestFolder) {
  TempDir temp;
  fs::create_directories(temp / "Games");
  GamesVolume volumes;
  // The mount point is canonical, while the lookup below is asked about the path as the test
  // spelled it.
  volumes.volume = volume(fs::canonical(temp.path()).string(), 2000, 700);

  auto info = get_disk_info(volumes, (temp / "Games/New/WoW").string(), 4242);
  ASSERT_TRUE(info.ok());
  // The volume is looked up once, for the nearest existing folder and not for the requested one,
  // which does not exist yet.
  EXPECT_EQ(volumes.asked, std::vector<fs::path>{temp / "Games"});
  EXPECT_EQ(*info,
            (DiskInfo{fs::canonical(temp.path()).string(), 700, 2000, true, "Games", "ext4"}));
  // The write test creates a folder named after the number passed in, here 4242, and must leave
  // nothing behind.
  EXPECT_FALSE(fs::exists(temp / "Games/.velkarune-write-test-4242"));
  EXPECT_EQ(
      to_json(*info).dump(),
      fmt::format(
          R"({{"mount_point":"{}","available":700,"total":2000,"writable":true,"volume_label":"Games",)"
          R"("filesystem_name":"ext4"}})",
          fs::canonical(temp.path()).string()));
}

TEST(DiskInfo, AFileOrALeftoverTestFolderIsNotWritable) {
  TempDir temp;
  testing::write_text(temp / "file.txt", "x");
  // A folder that already carries the name for number 77 makes the write test's own creation fail.
  fs::create_directories(temp / "Install/.velkarune-write-test-77");
  GamesVolume volumes;
  volumes.volume = volume("/");

  auto on_file = get_disk_info(volumes, (temp / "file.txt").string(), 77);
  ASSERT_TRUE(on_file.ok());
  EXPECT_FALSE(on_file->writable);
  // Still just file.txt and Install: the failed test on a file left nothing beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);

  auto leftover = get_disk_info(volumes, (temp / "Install").string(), 77);
  ASSERT_TRUE(leftover.ok());
  EXPECT_FALSE(leftover->writable);
  // The leftover was not created by this call, so it is not removed either. With number 78 the
  // name is free, and the same folder counts as writable.
  EXPECT_TRUE(fs::is_directory(temp / "Install/.velkarune-write-test-77"));
  EXPECT_TRUE(get_disk_info(volumes, (temp / "Install").string(), 78)->writable);
}

TEST(DiskInfo, FailuresAndUnreadableNames) {
  TempDir temp;
  GamesVolume volumes;
  // No volume has been assigned yet, so a valid path still fails, as an internal error. The empty
  // path below fails earlier, as invalid input.
  auto unhosted = get_disk_info(volumes, temp.path().string(), 1);
  ASSERT_FALSE(unhosted.ok());
  EXPECT_EQ(unhosted.error(),
            AppError::internal(fmt::format("no disk found that hosts {}", temp.path().string())));
  EXPECT_EQ(get_disk_info(volumes, "", 1).error().kind(), AppError::Kind::InvalidInput);

  volumes.volume = volume("/");
  // Missing names are no failure: the reply succeeds with both texts empty.
  volumes.volume_names = std::nullopt;
  auto nameless = get_disk_info(volumes, temp.path().string(), 1);
  ASSERT_TRUE(nameless.ok());
  EXPECT_EQ(nameless->volume_label, "");
  EXPECT_EQ(nameless->filesystem_name, "");

  // A mount path that is not UTF-8 reaches the page with U+FFFD in place of the bad byte.
  fs::create_directories(temp / "\xff");
  const std::string odd = fs::canonical(temp / "\xff").string();
  volumes.volume = volume(odd);
  volumes.volume_names = platform::VolumeNames{"", "xfs"};
  auto lossy = get_disk_info(volumes, odd, 1);
  ASSERT_TRUE(lossy.ok());
  // The bad byte is the last one of the path, so the expected text drops one byte and appends the
  // replacement character.
  EXPECT_EQ(lossy->mount_point, odd.substr(0, odd.size() - 1) + "\uFFFD");
  EXPECT_EQ(lossy->volume_label, "");
  EXPECT_EQ(lossy->filesystem_name, "xfs");
}

}  // namespace
}  // namespace velkarune::system
