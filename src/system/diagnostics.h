#pragma once
// The diagnostics archive: a ZIP at a path the user chose with the store files (never "auth.json"),
// the log files and "system-info.txt", after two probes: whether the service's API host answers
// (one HEAD request, 3 s), and which physical drives the machine has. Neither probe can fail the
// export. Known secrets (the API tokens) are blanked in the log files copied.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "core/runtime.h"
#include "platform/system_facts.h"
#include "platform/volumes.h"
#include "system/system_report.h"

typedef struct zip zip_t;

namespace velkarune::system {

inline constexpr const char* kProbeUserAgent = "Velkarune/2.0 diagnostics";
inline constexpr std::chrono::milliseconds kProbeLimit{3000};
// How long the report waits for the mounted file systems to tell their sizes; one that does not
// answer in time (a network share whose server went away) is named as not read.
inline constexpr std::chrono::milliseconds kVolumeLimit{3000};
// The stand-in for a secret found in a copied log file.
inline constexpr std::string_view kRedacted = "[redacted]";

// One HEAD request to url; never fails: a failure becomes ok false with a classified text.
ApiReach probe_api_reach_blocking(const std::string& url,
                                  std::chrono::milliseconds limit = kProbeLimit);
Task<ApiReach> probe_api_reach(Runtime& runtime, std::string url,
                               std::chrono::milliseconds limit = kProbeLimit);

struct DriveFindings {
  std::optional<std::vector<std::string>> antivirus;  // none: no register to ask
  std::vector<platform::PhysicalDrive> drives;
};
// The physical drives; a failed listing is logged at debug level and gives none.
DriveFindings probe_av_and_drives(const platform::VolumeSource& volumes);

// The first preferred user-interface language as a language tag ("en_US" gives "en-US"); none
// when the session names none.
std::optional<std::string> os_locale_name(const std::vector<std::string>& preferred_languages);

// "2025-01-31_09-05-07" in local time.
std::string local_timestamp();
std::string local_timestamp(std::chrono::system_clock::time_point when);
// "VelkaruneLauncher-diagnostics-{local_timestamp}.zip".
std::string diagnostics_suggested_filename();

// Everything the report and archive read besides the files.
struct ReportSources {
  const platform::SystemFacts& system;
  const platform::VolumeSource& volumes;
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> os_locale;
  platform::ScreenSize screen;
  std::optional<double> dpi_scale;
  std::optional<std::string> webkit_version;
  // Replaced by kRedacted wherever they appear in a copied log file.
  std::vector<std::string> secrets;
  std::chrono::milliseconds volume_limit = kVolumeLimit;
};

// The facts of the report, queried now.
ReportFacts gather_report_facts(const ReportSources& sources);

struct ZipEntryOptions {
  int compression_level = 6;  // Deflate
};

// The file's bytes. Failures: Internal "open {}: {}", "read {}: {}".
Result<std::string> read_whole_file(const std::filesystem::path& source);
// Adds bytes as a new entry. Failure: Internal "zip start {}: {}".
Result<void> add_bytes_to_zip(zip_t* archive, std::string bytes, const std::string& entry,
                              const ZipEntryOptions& options);
// read_whole_file, then add_bytes_to_zip.
Result<void> add_file_to_zip(zip_t* archive, const std::filesystem::path& source,
                             const std::string& entry, const ZipEntryOptions& options);

// Writes the archive at target from the files of data_dir and answers target as text.
Result<std::string> build_diagnostics_report(
    const Result<std::filesystem::path, std::string>& data_dir, const ReportSources& sources,
    const std::string& target, const DiagnosticsProbes& probes);

// Every occurrence of each secret (8 bytes or longer) replaced by kRedacted.
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);

// The command: both probes at once, then the archive. The app gives the probe address, the
// window "main" for the scale factor, and the tokens to keep out of the logs.
Task<Result<std::string>> export_diagnostics(App& app, std::string target);

}  // namespace velkarune::system
