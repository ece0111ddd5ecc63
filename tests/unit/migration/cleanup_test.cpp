/*
 * Runs the cleanup of a previous launcher against a folder tree built in a temporary directory and
 * checks its report, log, waits and remaining files. The cleanup runs the old uninstaller with /S
 * and, if that fails, once more without it; it rewrites shortcuts that already existed and removes
 * the data folder, with a second attempt if the first fails. A problem in one step is added to the
 * report's errors and doesn't keep the data folder from being removed. The hooks in CleanupSystem
 * let tests replace sleeping, the executable's path, folder removal and shortcut writing.
 */
#include "migration/cleanup.h"

#include <map>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "migration/legacy_locations_internal.h"
#include "platform/folder_removal.h"
#include "support/temp_dir.h"

namespace velkarune::migration {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// A previous launcher laid out under a temporary folder, with a fake uninstaller that exits with
// the codes listed in its "codes" file, one per run, and notes its arguments in "calls".
class Cleanup : public ::testing::Test {
 protected:
  Cleanup() {
    // Notes each wait in milliseconds instead of sleeping, so tests can check the waits without
    // spending the time.
    system_.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d.count()); };
    // A fixed path makes the restored shortcuts predictable: it becomes their Exec line, and its
    // parent, /opt/velkarune, their Path line.
    system_.current_exe = []() -> Result<fs::path, std::string> {
      return fs::path("/opt/velkarune/velkarune-launcher");
    };
  }

  LegacyLocations locations() {
    std::map<std::string, std::string> env = {{"LOCALAPPDATA", (dir_ / "local").string()},
                                              {"APPDATA", (dir_ / "roaming").string()},
                                              {"USERPROFILE", (dir_ / "profile").string()}};
    // The lookup keeps its own copy of the map, which is local to this function. Any other
    // variable reads as unset, so the real environment stays out of the test.
    return legacy_locations([env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    });
  }
  // This and data_dir() have to agree with the folders legacy_locations derives from LOCALAPPDATA
  // and APPDATA; otherwise the cleanup would look elsewhere and find nothing.
  fs::path install_dir() { return dir_ / "local" / "Programs" / "VelkaruneLauncher"; }
  fs::path data_dir() { return dir_ / "roaming" / "Velkarune Launcher"; }

  void uninstaller(const std::string& codes, bool executable = true) {
    // Each run appends its arguments to "calls", takes the first line of "codes" as its exit code
    // and deletes that line. With "2\n0\n" the first run exits with 2 and leaves "0\n" for the
    // second.
    auto path = install_dir() / "Uninstall VelkaruneLauncher.exe";
    write_text(path,
               "#!/bin/sh\ndir=$(dirname \"$0\")\necho \"run:$*\" >> \"$dir/calls\"\n"
               "code=$(head -n 1 \"$dir/codes\")\nsed -i 1d \"$dir/codes\"\nexit \"$code\"\n");
    write_text(install_dir() / "codes", codes);
    // Without the execute bit the script can't be started at all, which is a different failure
    // from a non-zero exit.
    fs::permissions(
        path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string calls() { return read_text(install_dir() / "calls"); }

  // Matches by prefix, for messages that end in the system's own error text.
  bool logged(log::Level level, const std::string& prefix) {
    for (const auto& r : capture_.records()) {
      if (r.level == level && r.message.starts_with(prefix)) return true;
    }
    return false;
  }

  TempDir dir_;
  CleanupSystem system_;
  std::vector<long> sleeps_;
  log::Capture capture_;
};

TEST_F(Cleanup, NoPreviousLauncherAtAll) {
  auto report = cleanup_legacy_install_task(locations(), system_);
  // Having nothing to do counts as success, so all three flags are true although no step had any
  // work.
  EXPECT_EQ(report, (CleanupReport{true, true, true, {}}));
  EXPECT_EQ(cleanup_report_json(report).dump(),
            R"({"uninstallerOk":true,"silentSucceeded":true,"dataDirWiped":true,"errors":[]})");
  EXPECT_TRUE(
      capture_.contains(log::Level::Info, "no legacy uninstaller found; skipping uninstall step"));
  // The wait belongs to an uninstaller run, and none took place.
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(Cleanup, SilentRunSucceeds) {
  uninstaller("0\n");
  write_text(data_dir() / "config.json", "{}");
  auto report = cleanup_legacy_install_task(locations(), system_);
  EXPECT_EQ(report, (CleanupReport{true, true, true, {}}));
  // A single run with /S as its only argument: success in silent mode means no second run.
  EXPECT_EQ(calls(), "run:/S\n");
  EXPECT_TRUE(capture_.contains(log::Level::Info, "legacy uninstaller succeeded in silent mode"));
  // The wait follows a successful run too. There is no second entry, because the data folder went
  // at the first attempt.
  EXPECT_EQ(sleeps_, (std::vector<long>{1500}));
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(Cleanup, SilentRunFailsPlainRunSucceedsAndOnlyExistingShortcutsReturn) {
  uninstaller("2\n0\n");
  const auto start_menu = dir_ / "roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                          "Velkarune Launcher.desktop";
  // Must exist before the cleanup starts, since only shortcuts found then are written again.
  write_text(start_menu, "the old launcher's entry");
  auto report = cleanup_legacy_install_task(locations(), system_);
  // The uninstaller counts as ok through the fallback, while the second flag records that the
  // silent run failed.
  EXPECT_EQ(report, (CleanupReport{true, false, true, {}}));
  EXPECT_EQ(calls(), "run:/S\nrun:\n");
  EXPECT_TRUE(capture_.contains(
      log::Level::Warn, "silent uninstaller exited non-zero (exit code: 2); retrying non-silent"));
  EXPECT_TRUE(capture_.contains(log::Level::Info,
                                "legacy uninstaller succeeded via fallback (non-silent)"));
  // One wait in all, not one for each of the two runs.
  EXPECT_EQ(sleeps_, (std::vector<long>{1500}));

  EXPECT_NE(read_text(start_menu).find("Exec=/opt/velkarune/velkarune-launcher\n"),
            std::string::npos);
  EXPECT_NE(read_text(start_menu).find("Path=/opt/velkarune\n"), std::string::npos);
  // Matched to the launcher's windows as the installed entry is.
  EXPECT_NE(read_text(start_menu).find("StartupWMClass=com.velkarune.launcher\n"),
            std::string::npos);
  EXPECT_TRUE(capture_.contains(log::Level::Info,
                                "restored Start Menu shortcut \u2192 " + start_menu.string()));
  EXPECT_FALSE(fs::exists(dir_ / "profile" / "Desktop" / "Velkarune Launcher.desktop"));
}

TEST_F(Cleanup, BothRunsFailShortcutsStayAndTheDataFolderStillGoes) {
  uninstaller("3\n4\n");
  const auto desktop = dir_ / "profile" / "Desktop" / "Velkarune Launcher.desktop";
  write_text(desktop, "old");
  write_text(data_dir() / "config.json", "{}");
  auto report = cleanup_legacy_install_task(locations(), system_);
  // Both flags are false, but the two failed runs give one error, which names the folder to remove
  // by hand.
  EXPECT_EQ(report, (CleanupReport{false,
                                   false,
                                   true,
                                   {"uninstaller failed; legacy install at " +
                                    install_dir().string() + " may need manual removal"}}));
  // Names 4, the code of the second run; 3 came from the silent one.
  EXPECT_TRUE(
      capture_.contains(log::Level::Error, "non-silent uninstaller exited non-zero: exit code: 4"));
  // With the uninstaller failed, the shortcut is left as it was.
  EXPECT_EQ(read_text(desktop), "old");
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(Cleanup, AnUninstallerThatCannotStart) {
  uninstaller("0\n", /*executable=*/false);
  auto report = cleanup_legacy_install_task(locations(), system_);
  EXPECT_FALSE(report.uninstaller_ok);
  // Two failed starts, each logged at its own level, still make one error in the report.
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_TRUE(logged(log::Level::Warn, "silent uninstaller spawn failed ("));
  EXPECT_TRUE(logged(log::Level::Error, "non-silent uninstaller spawn failed: "));
}

TEST_F(Cleanup, DataFolderLockedOnTheFirstAttempt) {
  write_text(data_dir() / "logs" / "a.log", "x");
  int attempts = 0;
  system_.remove_folder = [&](const fs::path& folder) -> Result<void, std::string> {
    // Only the first attempt fails; the second really deletes the folder, so the final check is on
    // the disk and not just on the report.
    if (++attempts == 1) return Failure{std::string("Device or resource busy (os error 16)")};
    return platform::remove_folder_tree(folder);
  };
  auto report = cleanup_legacy_install_task(locations(), system_);
  EXPECT_EQ(report, (CleanupReport{true, true, true, {}}));
  // The 2000 is the pause before the second attempt. The 1500 is absent because there was no
  // uninstaller to run.
  EXPECT_EQ(sleeps_, (std::vector<long>{2000}));
  int warnings = 0;
  for (const auto& r : capture_.records()) warnings += r.level == log::Level::Warn;
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(capture_.contains(
      log::Level::Warn,
      "first attempt to wipe legacy data dir failed: Device or resource busy (os error 16)"));
  EXPECT_FALSE(fs::exists(data_dir()));

  // Locked for good: reported with the folder and the error.
  write_text(data_dir() / "x", "x");
  // Fails on every attempt, so the retry can't help and the error reaches the report.
  system_.remove_folder = [](const fs::path&) -> Result<void, std::string> {
    return Failure{std::string("busy (os error 16)")};
  };
  auto locked = cleanup_legacy_install_task(locations(), system_);
  EXPECT_FALSE(locked.data_dir_wiped);
  EXPECT_EQ(locked.errors,
            (std::vector<std::string>{"could not fully remove " + data_dir().string() +
                                      ": busy (os error 16)"}));
}

TEST_F(Cleanup, ShortcutProblemsAreReportedAndTheRestGoesOn) {
  write_text(dir_ / "profile" / "Desktop" / "Velkarune Launcher.desktop", "old");
  write_text(dir_ / "roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                 "Velkarune Launcher.desktop",
             "old");
  system_.shortcut = [](const fs::path& path, const fs::path&) -> Result<void, std::string> {
    // The search is case-sensitive, so it matches the Desktop folder but not the ".desktop" ending
    // that both files share. The Start Menu shortcut therefore succeeds and only one error is
    // expected.
    if (path.string().find("Desktop") != std::string::npos)
      return Failure{std::string("disk full")};
    return {};
  };
  auto report = cleanup_legacy_install_task(locations(), system_);
  EXPECT_EQ(report.errors,
            (std::vector<std::string>{"could not restore desktop shortcut: disk full"}));
  // There was no data folder to begin with, which counts as wiped.
  EXPECT_TRUE(report.data_dir_wiped);

  system_.current_exe = []() -> Result<fs::path, std::string> {
    return Failure{std::string("gone")};
  };
  auto no_exe = cleanup_legacy_install_task(locations(), system_);
  // Without the executable's path no shortcut can be written, so one error covers both of them.
  EXPECT_EQ(no_exe.errors,
            (std::vector<std::string>{"could not locate current exe to restore shortcuts: gone"}));
  // Calls the real lookup, which the fixture's hook replaces everywhere else.
  EXPECT_TRUE(current_executable_path().ok());
}

}  // namespace
}  // namespace velkarune::migration
