/*
 * Removes the previous launcher: runs its uninstaller, puts back the shortcuts that existed
 * before, now pointing at the running program, and deletes its data folder. A step that fails adds
 * a text to the shared CleanupReport instead of ending the task, so the data folder is tried
 * whatever happened earlier. Processes, shortcuts, waiting and folder removal go through
 * CleanupSystem, where the last two may be left empty to use the real ones.
 */
#include "migration/cleanup.h"

#include <thread>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "platform/desktop_entry.h"
#include "platform/folder_removal.h"

namespace velkarune::migration {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Waited after a successful uninstaller run in either mode, so before the shortcuts are restored
// and the data folder is deleted.
constexpr milliseconds kAfterUninstaller{1500};
constexpr milliseconds kBeforeSecondWipe{2000};

void pause(const CleanupSystem& system, milliseconds duration) {
  if (system.sleep) {
    system.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

Result<void, std::string> remove(const CleanupSystem& system, const fs::path& folder) {
  return system.remove_folder ? system.remove_folder(folder) : platform::remove_folder_tree(folder);
}

// An unset path, a missing file and a failed lookup all answer false; the error_code form keeps
// the lookup from throwing. Links are followed, so one whose target is gone counts as absent.
bool exists_as_file(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec);
}

// Runs the previous launcher's uninstaller, silent first; answers whether it succeeded, and in
// which mode.
void run_uninstaller(const fs::path& uninstaller, const CleanupSystem& system,
                     CleanupReport& report) {
  // There are two levels of failure: the result is not ok when the program could not be started,
  // and success() judges how it ended. Either one leads to the second run without arguments, and
  // is only logged because that run may still succeed.
  auto silent = system.run(uninstaller, {"/S"});
  if (!silent.ok()) {
    log::warn(kTarget, fmt::format("silent uninstaller spawn failed ({}); retrying non-silent",
                                   silent.error()));
  } else if (silent->success()) {
    log::info(kTarget, "legacy uninstaller succeeded in silent mode");
    pause(system, kAfterUninstaller);
    report.uninstaller_ok = true;
    report.silent_succeeded = true;
    return;
  } else {
    log::warn(kTarget, fmt::format("silent uninstaller exited non-zero ({}); retrying non-silent",
                                   platform::exit_status_text(*silent)));
  }

  auto plain = system.run(uninstaller, {});
  if (plain.ok() && plain->success()) {
    log::info(kTarget, "legacy uninstaller succeeded via fallback (non-silent)");
    report.uninstaller_ok = true;
    report.silent_succeeded = false;
    pause(system, kAfterUninstaller);
    return;
  }
  if (!plain.ok()) {
    log::error(kTarget, fmt::format("non-silent uninstaller spawn failed: {}", plain.error()));
  } else {
    log::error(kTarget, fmt::format("non-silent uninstaller exited non-zero: {}",
                                    platform::exit_status_text(*plain)));
  }
  // Reached only when both runs failed, and the first text this function adds to the report. The
  // folder named is the uninstaller's own parent.
  report.errors.push_back(
      fmt::format("uninstaller failed; legacy install at {} may need manual removal",
                  uninstaller.parent_path().string()));
}

// The two flags must be taken before the uninstaller runs. Without the path of the running program
// neither shortcut can be made, so that failure adds one error and returns; after that, each
// shortcut succeeds or fails on its own.
void restore_shortcuts(const LegacyLocations& locations, bool desktop_existed,
                       bool start_menu_existed, const CleanupSystem& system,
                       CleanupReport& report) {
  auto exe = system.current_exe();
  if (!exe.ok()) {
    auto text = fmt::format("could not locate current exe to restore shortcuts: {}", exe.error());
    log::warn(kTarget, text);
    report.errors.push_back(std::move(text));
    return;
  }
  struct Shortcut {
    bool existed;
    const std::optional<fs::path>& path;
    const char* what;
  } shortcuts[] = {{desktop_existed, locations.desktop_shortcut, "desktop"},
                   {start_menu_existed, locations.start_menu_shortcut, "Start Menu"}};
  for (const auto& s : shortcuts) {
    // A shortcut the user did not have is not created; the path test guards the dereference below.
    if (!s.existed || !s.path) continue;
    if (auto made = system.shortcut(*s.path, *exe); !made.ok()) {
      auto text = fmt::format("could not restore {} shortcut: {}", s.what, made.error());
      log::warn(kTarget, text);
      report.errors.push_back(std::move(text));
    } else {
      log::info(kTarget, fmt::format("restored {} shortcut \u2192 {}", s.what, s.path->string()));
    }
  }
}

void wipe_data_dir(const LegacyLocations& locations, const CleanupSystem& system,
                   CleanupReport& report) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is removed. No configured folder, or nothing at its path, counts as wiped.
  if (!locations.data_dir || !fs::exists(fs::symlink_status(*locations.data_dir, ec))) {
    report.data_dir_wiped = true;
    return;
  }
  auto first = remove(system, *locations.data_dir);
  if (first.ok()) {
    report.data_dir_wiped = true;
    return;
  }
  log::warn(kTarget,
            fmt::format("first attempt to wipe legacy data dir failed: {}", first.error()));
  // One more try after two seconds. The first failure is only logged; the report gets an error
  // only if the second attempt fails too.
  pause(system, kBeforeSecondWipe);
  auto second = remove(system, *locations.data_dir);
  if (second.ok()) {
    report.data_dir_wiped = true;
    return;
  }
  auto text =
      fmt::format("could not fully remove {}: {}", locations.data_dir->string(), second.error());
  log::warn(kTarget, text);
  report.errors.push_back(std::move(text));
  report.data_dir_wiped = false;
}

}  // namespace

// The flags and the errors are read together: a failed silent run followed by a good plain one
// gives uninstallerOk true, silentSucceeded false and no error for it.
OrderedJson cleanup_report_json(const CleanupReport& report) {
  OrderedJson out = OrderedJson::object();
  out["uninstallerOk"] = report.uninstaller_ok;
  out["silentSucceeded"] = report.silent_succeeded;
  out["dataDirWiped"] = report.data_dir_wiped;
  out["errors"] = report.errors;
  return out;
}

Result<void, std::string> create_shortcut(const fs::path& shortcut, const fs::path& target) {
  platform::ApplicationShortcut entry;
  entry.name = "Velkarune Launcher";
  entry.program = target;
  // The program starts in its own folder: a target of /opt/app/launcher gives /opt/app.
  entry.working_dir = target.parent_path();
  // The same program as the installed entry, matched to the launcher's windows the same way.
  entry.icon = kAppIdentifier;
  entry.window_class = kAppIdentifier;
  entry.startup_notify = true;
  return platform::write_desktop_entry(shortcut, entry);
}

Result<fs::path, std::string> current_executable_path() {
  std::error_code ec;
  // The kernel's link names the running program whatever the working folder or argv[0] says.
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Failure{os_error_text(ec)};
  return path;
}

CleanupReport cleanup_legacy_install_task(const LegacyLocations& locations,
                                          const CleanupSystem& system) {
  CleanupReport report;
  // Looked up before the uninstaller runs, since it may delete these files and the answer would
  // then be lost.
  const bool desktop_existed = exists_as_file(locations.desktop_shortcut);
  const bool start_menu_existed = exists_as_file(locations.start_menu_shortcut);

  if (auto uninstaller = locations.uninstaller_path()) {
    run_uninstaller(*uninstaller, system, report);
  } else {
    log::info(kTarget, "no legacy uninstaller found; skipping uninstall step");
    // Nothing to uninstall counts as success in both flags, so the shortcuts are still rewritten
    // to start this program.
    report.uninstaller_ok = true;
    report.silent_succeeded = true;
  }
  // After a failed uninstall the old program may still be installed, so its shortcuts are left as
  // they are.
  if (report.uninstaller_ok)
    restore_shortcuts(locations, desktop_existed, start_menu_existed, system, report);
  // Runs last and regardless of the uninstaller's result.
  wipe_data_dir(locations, system, report);
  return report;
}

}  // namespace velkarune::migration
