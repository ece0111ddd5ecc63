#pragma once
// The steps behind system/diagnostics.h, for system/diagnostics.cpp and its tests only;
// other modules use system/diagnostics.h.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/volumes.h"
#include "system/diagnostics.h"
#include "system/system_report.h"

namespace velkarune::system {

// One HEAD request to url; never fails: a failure becomes ok false with a classified text.
ApiReach probe_api_reach_blocking(const std::string& url,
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

// Every occurrence of each secret (8 bytes or longer) replaced by kRedacted.
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);

// Every e-mail address with its local part cut to its first character: "player@example.com"
// gives "p***@example.com", so a copied log names no sign-in.
std::string mask_email_addresses(std::string text);

}  // namespace velkarune::system
