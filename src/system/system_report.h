#pragma once
// The text of "system-info.txt" in the diagnostics archive: the launcher, the system, its volumes
// and drives and the probes' findings, one line each, joined by CR LF. Built from plain values so
// every line's rule is tested without a machine behind it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_facts.h"
#include "platform/system_facts.h"
#include "platform/volumes.h"

namespace velkarune::system {

struct ApiReach {
  bool ok = false;
  std::optional<std::uint64_t> latency_ms;  // set when ok
  std::optional<std::string> error;         // set when not ok
  bool operator==(const ApiReach&) const = default;
};

struct DiagnosticsProbes {
  std::optional<ApiReach> api_reach;
  // Product names; none when the system keeps no register of antivirus products (Linux).
  std::optional<std::vector<std::string>> antivirus;
  std::vector<platform::PhysicalDrive> drives;
};

struct VolumeLine {
  std::string mount_point;
  platform::DiskKind kind = platform::DiskKind::Unknown;
  std::string filesystem;
  std::uint64_t available = 0;
  std::uint64_t total = 0;
};

struct ReportFacts {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string generated;  // local_timestamp
  platform::OsRelease os;
  std::optional<std::string> kernel;
  std::string architecture;
  platform::ProcessorSummary processors;
  platform::MemorySummary memory;
  std::optional<std::string> os_locale;
  platform::ScreenSize screen;  // 0 x 0 when unknown
  std::optional<double> dpi_scale;
  std::optional<std::string> webkit_version;
  std::vector<VolumeLine> volumes;
  // Mounts whose size could not be read (one that does not answer, a failed query): a line each
  // after the volumes, "{mount} (not read: {reason})".
  std::vector<platform::UnreadVolume> unread_volumes;
};

std::vector<std::string> system_report_lines(const ReportFacts& facts,
                                             const DiagnosticsProbes& probes);
// The lines joined by CR LF, none after the last.
std::string join_report_lines(const std::vector<std::string>& lines);

}  // namespace velkarune::system
