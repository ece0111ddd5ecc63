/*
 * Turns collected facts and probe findings into the lines of a plain-text report and joins them.
 * system_report_lines appends section after section in a fixed order, with labelled aligning the
 * name column and volume_line the volume columns, both through pad. Widths are counted in UTF-8
 * code points, not bytes. A fact that is absent either prints a placeholder such as "?" or leaves
 * its line out, depending on the fact.
 */
#include "system/system_report.h"
#include "system/system_report_internal.h"

#include "core/unicode.h"

#include <fmt/format.h>
#include <glib.h>

namespace velkarune::system {

namespace {

// A double, so that dividing a byte count keeps the fraction: 1610612736 bytes print as 1.5. The
// unit is 2^30 bytes, though the report writes GB.
constexpr double kGiB = 1073741824.0;
constexpr std::size_t kHeaderWidth = 55;
constexpr std::string_view kRule = "\u2500";

// The rule character takes three bytes in UTF-8, so a byte count would end the section headers far
// too early.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

std::string labelled(std::string_view label, std::string_view value) {
  return pad(label, 12) + ": " + std::string(value);
}

const char* kind_text(platform::DiskKind kind) {
  switch (kind) {
    case platform::DiskKind::Hdd:
      return "HDD";
    case platform::DiskKind::Ssd:
      return "SSD";
    case platform::DiskKind::Unknown:
      break;
  }
  return "?";
}

}  // namespace

// Text at or over the width comes back whole, so a long mount point pushes the later columns of
// its line to the right instead of being cut. "12.5" right-aligned to 7 gets three blanks in
// front.
std::string pad(std::string_view text, std::size_t width, bool right_aligned) {
  const std::size_t length = characters(text);
  if (length >= width) return std::string(text);
  const std::string fill(width - length, ' ');
  return right_aligned ? fill + std::string(text) : std::string(text) + fill;
}

std::string section_header(std::string_view title) {
  // For "System" this start is 10 characters long, and the loop adds 45 rules. A title of 51
  // characters or more gets none.
  std::string line = fmt::format("{0}{0} {1} ", kRule, title);
  while (characters(line) < kHeaderWidth) line += kRule;
  return line;
}

namespace {

// One volume line: mount, kind, file system, free and total in GB.
std::string volume_line(const VolumeLine& volume) {
  return fmt::format("{} {} {} {} / {} GB free", pad(volume.mount_point, 6),
                     pad(kind_text(volume.kind), 4), pad(volume.filesystem, 5),
                     pad(fmt::format("{:.1f}", volume.available / kGiB), 7, true),
                     pad(fmt::format("{:.1f}", volume.total / kGiB), 7, true));
}

}  // namespace

std::vector<std::string> system_report_lines(const ReportFacts& facts,
                                             const DiagnosticsProbes& probes) {
  std::vector<std::string> lines;
  lines.push_back(section_header("Velkarune Launcher diagnostics"));
  lines.push_back(labelled("Launcher", fmt::format("{} v{}", facts.product_name, facts.version)));
  lines.push_back(labelled("Identifier", facts.identifier));
  lines.push_back(labelled("Generated", facts.generated));
  lines.emplace_back();

  lines.push_back(section_header("System"));
  lines.push_back(labelled("OS", fmt::format("{} {}", facts.os.name, facts.os.version)));
  lines.push_back(labelled("Kernel", facts.kernel.value_or("?")));
  lines.push_back(labelled("Arch", facts.architecture));
  if (facts.processors.logical > 0) {
    lines.push_back(labelled(
        "CPU",
        fmt::format("{} ({} cores)", unicode::trim(unicode::make_valid(facts.processors.brand)),
                    facts.processors.logical)));
  }
  lines.push_back(labelled("RAM total", fmt::format("{:.1f} GB", facts.memory.total / kGiB)));
  lines.push_back(labelled("RAM avail", fmt::format("{:.1f} GB", facts.memory.available / kGiB)));
  if (facts.os_locale) lines.push_back(labelled("OS locale", *facts.os_locale));
  lines.push_back(
      labelled("Display", fmt::format("{} \u00d7 {} px", facts.screen.width, facts.screen.height)));
  if (facts.dpi_scale)
    lines.push_back(labelled("DPI scale", fmt::format("{:.2f}x", *facts.dpi_scale)));
  if (facts.webkit_version) lines.push_back(labelled("WebKitGTK", *facts.webkit_version));
  // Three cases: no list prints the fixed text, an empty list prints no line, and names are joined
  // with commas.
  if (!probes.antivirus) {
    lines.push_back(labelled("Antivirus", "not available (no antivirus registry on this system)"));
  } else if (!probes.antivirus->empty()) {
    lines.push_back(labelled("Antivirus", fmt::format("{}", fmt::join(*probes.antivirus, ", "))));
  }
  if (probes.api_reach) {
    const ApiReach& reach = *probes.api_reach;
    lines.push_back(
        reach.ok ? labelled("API reach", fmt::format("ok ({} ms)", reach.latency_ms.value_or(0)))
                 : labelled("API reach", "FAIL \u2014 " + reach.error.value_or("unknown error")));
  }
  lines.emplace_back();

  lines.push_back(section_header("Disks (logical volumes)"));
  for (const VolumeLine& volume : facts.volumes) lines.push_back(volume_line(volume));
  // Depends on the volumes that were read, so it can stand above lines for unread mounts.
  if (facts.volumes.empty()) lines.emplace_back("(no drives reported)");
  for (const platform::UnreadVolume& unread : facts.unread_volumes) {
    lines.push_back(fmt::format("{} (not read: {})", unread.mount_point, unread.reason));
  }

  // Without drives the heading and the blank line before it are left out too.
  if (!probes.drives.empty()) {
    lines.emplace_back();
    lines.push_back(section_header("Physical drives"));
    for (const platform::PhysicalDrive& drive : probes.drives) {
      lines.push_back(fmt::format("Drive {}: {}{}", drive.index, drive.model,
                                  drive.media.empty() ? std::string() : " (" + drive.media + ")"));
    }
  }
  return lines;
}

// An empty string in the list becomes a blank line.
std::string join_report_lines(const std::vector<std::string>& lines) {
  return fmt::format("{}", fmt::join(lines, "\r\n"));
}

}  // namespace velkarune::system
