#include "download/install_scan_internal.h"

#include <gtest/gtest.h>

#include "download/scan_command_internal.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace velkarune::download {
namespace {

using testing::TempDir;

ManifestEntry entry(std::string path, std::uint64_t size) {
  return {std::move(path), "ff", size, {}};
}

// An install folder with files of known sizes and a few things that only look like them.
class InstallFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text(game_ / "Wow.exe", "1234567");                 // 7 bytes
    testing::write_text(game_ / "Data" / "common.MPQ", "abcdefghij");  // 10 bytes
    testing::write_text(game_ / "Data" / "empty.txt", "");
    std::filesystem::create_directories(game_ / "Interface" / "AddOns");
    std::filesystem::create_symlink(game_ / "Wow.exe", game_ / "link.exe");
    std::filesystem::create_symlink(game_ / "missing", game_ / "dangling.exe");
    testing::write_text(dir_ / "outside.bin", "12345");  // 5 bytes, beside the install folder
  }

  TempDir dir_;
  std::filesystem::path game_ = dir_ / "game";
};

TEST_F(InstallFolder, SumsFilesOfExactlyTheListedSize) {
  struct Case {
    const char* name;
    Manifest manifest;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"empty manifest", {}, 0},
      {"exact sizes", {entry("Wow.exe", 7), entry("Data/common.MPQ", 10)}, 17},
      {"one byte off either way", {entry("Wow.exe", 6), entry("Data/common.MPQ", 11)}, 0},
      {"content is not compared", {entry("Wow.exe", 7)}, 7},
      {"a folder named like an entry", {entry("Interface/AddOns", 0), entry("Interface", 4096)}, 0},
      {"listed twice counts twice", {entry("Wow.exe", 7), entry("Wow.exe", 7)}, 14},
      {"missing file", {entry("Data/patch.MPQ", 3), entry("Wow.exe", 7)}, 7},
      {"zero-length file of size 0", {entry("Data/empty.txt", 0)}, 0},
      {"names ignore case", {entry("wow.EXE", 7), entry("data/COMMON.mpq", 10)}, 17},
      {"backslash separates folders", {entry("Data\\common.MPQ", 10)}, 10},
      {"links are followed", {entry("link.exe", 7), entry("dangling.exe", 0)}, 7},
      {"paths leaving the folder are absent",
       {entry("../outside.bin", 5), entry("Data/../../outside.bin", 5)},
       0},
      {"absolute paths stay below the folder", {entry((dir_ / "outside.bin").string(), 5)}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sum_present_bytes(game_, c.manifest), c.bytes) << c.name;
}

TEST_F(InstallFolder, AnUnreadableFolderMakesEveryEntryAbsent) {
  const Manifest manifest{entry("Wow.exe", 7)};
  EXPECT_EQ(sum_present_bytes(dir_ / "no-such-folder", manifest), 0u);
  // A file where the folder should be: every lookup below it fails (not a directory).
  EXPECT_EQ(sum_present_bytes(game_ / "Wow.exe", manifest), 0u);
}

TEST_F(InstallFolder, PreScanCountsAnyNonEmptyFile) {
  const Manifest manifest{entry("Wow.exe", 1),        entry("data/common.mpq", 10),
                          entry("Data/empty.txt", 0), entry("Interface/AddOns", 0),
                          entry("Data/absent", 1),    entry("../outside.bin", 5),
                          entry("link.exe", 7)};
  // Wow.exe (size not compared), common.MPQ (case ignored), link.exe; not the empty file, the
  // folder, the absent file or the file outside.
  EXPECT_EQ(count_entries_on_disk(game_, manifest), 3u);

  // The install's pre-scan agrees entry by entry, and names each file as the disk spells it up to
  // the first part that is missing.
  const PreScan scan = pre_scan(game_, manifest);
  EXPECT_EQ(scan.on_disk, 3u);
  EXPECT_EQ(scan.present, (std::vector<bool>{true, true, false, false, false, false, true}));
  EXPECT_EQ(scan.file_names, (std::vector<std::string>{
                                 "Wow.exe", "Data/common.MPQ", "Data/empty.txt", "Interface/AddOns",
                                 "Data/absent", "../outside.bin", "link.exe"}));
  const PreScan missing = pre_scan(game_, {entry("DATA/New/Part.bin", 1), entry("x/y.bin", 1)});
  EXPECT_EQ(missing.file_names, (std::vector<std::string>{"Data/New/Part.bin", "x/y.bin"}));
  for (const auto& [given, spelled] :
       {std::pair{"DATA/New/Part.bin", "Data/New/Part.bin"}, std::pair{"wow.exe", "Wow.exe"}}) {
    EXPECT_EQ(agent_file_name(game_, entry(given, 1)), spelled);
  }
}

TEST_F(InstallFolder, ScanRunsOnTheBlockingPool) {
  Runtime runtime(nullptr, 1, 1);
  auto total = testing::run_task(
      runtime,
      scan_install_path(runtime, game_, {entry("Wow.exe", 7), entry("Data/common.MPQ", 10)}));
  ASSERT_TRUE(total.ok());
  EXPECT_EQ(*total, 17u);
  runtime.shutdown();
}

}  // namespace
}  // namespace velkarune::download
