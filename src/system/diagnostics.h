#pragma once
// The diagnostics archive: a ZIP at a path the user chose with the store files (never "auth.json"),
// the log files and "system-info.txt", after two probes: whether the service's API host answers
// (one HEAD request, 3 s), and which physical drives the machine has. Neither probe can fail the
// export. Known secrets (the API tokens) are blanked and e-mail addresses masked in the files
// copied; the files themselves stay as written.

#include <chrono>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/result.h"
#include "core/runtime.h"

namespace velkarune::system {

inline constexpr const char* kProbeUserAgent = "Velkarune/2.0 diagnostics";
inline constexpr std::chrono::milliseconds kProbeLimit{3000};
// How long the report waits for the mounted file systems to tell their sizes; one that does not
// answer in time (a network share whose server went away) is named as not read.
inline constexpr std::chrono::milliseconds kVolumeLimit{3000};
// The stand-in for a secret found in a copied log file.
inline constexpr std::string_view kRedacted = "[redacted]";

// "VelkaruneLauncher-diagnostics-{local_timestamp}.zip".
std::string diagnostics_suggested_filename();

// The command: both probes at once, then the archive. The app gives the probe address, the
// window "main" for the scale factor, and the tokens to keep out of the logs.
Task<Result<std::string>> export_diagnostics(App& app, std::string target);

}  // namespace velkarune::system
