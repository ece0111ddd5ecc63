#pragma once
// Removing the previous launcher after the import: its uninstaller (silently, then with its own
// window), the shortcuts it had (put back as desktop entry files that start this launcher), and
// its data folder. Every problem is reported in the answer; the clean-up never stops at the first.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "migration/legacy_locations.h"
#include "platform/process_run.h"

namespace velkarune::migration {

struct CleanupReport {
  bool uninstaller_ok = false;
  bool silent_succeeded = false;
  bool data_dir_wiped = false;
  std::vector<std::string> errors;

  bool operator==(const CleanupReport&) const = default;
};
// {"uninstallerOk", "silentSucceeded", "dataDirWiped", "errors"} in this order.
OrderedJson cleanup_report_json(const CleanupReport& report);

// Writes the shortcut (a desktop entry file) that starts target in its own folder. The error text
// is the failed step's.
Result<void, std::string> create_shortcut(const std::filesystem::path& shortcut,
                                          const std::filesystem::path& target);

// The running launcher's executable (/proc/self/exe).
Result<std::filesystem::path, std::string> current_executable_path();

// What the clean-up asks of the system: the Linux implementations unless a test replaces one.
struct CleanupSystem {
  std::function<Result<platform::ExitStatus, std::string>(const std::filesystem::path&,
                                                          const std::vector<std::string>&)>
      run = platform::run_and_wait;
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
  std::function<Result<void, std::string>(const std::filesystem::path&)>
      remove_folder;  // empty: remove_folder_tree
  std::function<Result<std::filesystem::path, std::string>()> current_exe = current_executable_path;
  std::function<Result<void, std::string>(const std::filesystem::path&,
                                          const std::filesystem::path&)>
      shortcut = create_shortcut;
};

// The whole clean-up, blocking (it runs on the blocking pool).
CleanupReport cleanup_legacy_install_task(const LegacyLocations& locations,
                                          const CleanupSystem& system = {});

}  // namespace velkarune::migration
