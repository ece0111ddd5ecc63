#include "download/controls_internal.h"

#include <gtest/gtest.h>

#include "game/records_internal.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace velkarune::download {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

ManifestEntry entry(std::string path) { return {std::move(path), "ff", 4, {}}; }

// A cancelled download's folder on the real file system: what the download wrote (two finished
// files, one partial with its control file, one control file caught mid-save) and, depending on
// the case, what it did not.
class CancelWipe : public ::testing::Test {
 protected:
  CancelWipe() {
    write_text(folder_ / "Wow.exe", "game");
    write_text(folder_ / "Interface" / "AddOns" / "Base" / "Base.toc", "game");
    write_text(folder_ / "Data" / "big.MPQ", "part");
    write_text(folder_ / "Data" / "big.MPQ.aria2", "ctrl");
    write_text(folder_ / "Data" / "big.MPQ.aria2__temp", "ctrl");
  }

  WipeOutcome wipe() {
    const Manifest manifest{entry("Wow.exe"), entry("Interface\\AddOns\\Base\\Base.toc"),
                            entry("data/BIG.mpq")};
    return run_wipe(plan_wipe(stores_, folder_, manifest));
  }

  testing::TempDir dir_;
  StoreRegistry stores_{dir_ / "data"};
  const fs::path folder_ = dir_ / "Games";
};

TEST_F(CancelWipe, AFreshDownloadLeavesNothingBehind) {
  auto outcome = wipe();
  EXPECT_EQ(outcome.kind, WipeOutcome::Kind::Wiped) << outcome.error;
  EXPECT_EQ(outcome.files, 3u);
  EXPECT_TRUE(outcome.folder_removed);
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(run_wipe(plan_wipe(stores_, folder_, {})).kind, WipeOutcome::Kind::NotFound);
}

TEST_F(CancelWipe, AHomeFolderAndOtherFilesInsideTheInstallFolderStay) {
  const fs::path home = folder_ / "home" / "player";
  write_text(home / ".profile", "the player's shell");
  write_text(home / "Documents" / "letter.txt", "the player's letter");
  testing::ScopedEnv home_variable("HOME", home.c_str());
  write_text(folder_ / "notes.txt", "another program's file");
  // A folder the download writes into that also holds a file of the player's.
  write_text(folder_ / "Interface" / "AddOns" / "Mine" / "Mine.toc", "the player's addon");
  // A manifest path that is a folder of the player's on disk.
  write_text(folder_ / "Wow.exe.d" / "keep.txt", "kept");

  const Manifest manifest{entry("Wow.exe"), entry("Interface/AddOns/Base/Base.toc"),
                          entry("Data/big.MPQ"), entry("Wow.exe.d")};
  auto outcome = run_wipe(plan_wipe(stores_, folder_, manifest));
  EXPECT_EQ(outcome.kind, WipeOutcome::Kind::Wiped) << outcome.error;
  EXPECT_EQ(outcome.files, 3u);
  EXPECT_FALSE(outcome.folder_removed);

  EXPECT_EQ(read_text(home / ".profile"), "the player's shell");
  EXPECT_EQ(read_text(home / "Documents" / "letter.txt"), "the player's letter");
  EXPECT_EQ(read_text(folder_ / "notes.txt"), "another program's file");
  EXPECT_EQ(read_text(folder_ / "Interface" / "AddOns" / "Mine" / "Mine.toc"),
            "the player's addon");
  EXPECT_EQ(read_text(folder_ / "Wow.exe.d" / "keep.txt"), "kept");
  // What the download wrote is gone, with the folders that held nothing else.
  EXPECT_FALSE(fs::exists(folder_ / "Wow.exe"));
  EXPECT_FALSE(fs::exists(folder_ / "Interface" / "AddOns" / "Base"));
  EXPECT_FALSE(fs::exists(folder_ / "Data"));
}

TEST_F(CancelWipe, TheHomeFolderAsInstallFolderIsNotRemovedEvenWhenEmptied) {
  testing::ScopedEnv home_variable("HOME", folder_.c_str());
  auto outcome = wipe();
  EXPECT_EQ(outcome.files, 3u);
  EXPECT_FALSE(outcome.folder_removed);
  EXPECT_TRUE(fs::is_directory(folder_));
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(CancelWipe, AFolderHoldingAnInstalledGameLosesOnlyThePartialFiles) {
  game::GameInstall install;
  install.install_path = (folder_ / "Interface").string();
  ASSERT_TRUE(game::put_install_record(stores_, 3, install).ok());
  auto outcome = wipe();
  EXPECT_EQ(outcome.files, 1u);
  EXPECT_FALSE(fs::exists(folder_ / "Data"));
  EXPECT_EQ(read_text(folder_ / "Wow.exe"), "game");
  EXPECT_EQ(read_text(folder_ / "Interface" / "AddOns" / "Base" / "Base.toc"), "game");
}

}  // namespace
}  // namespace velkarune::download
