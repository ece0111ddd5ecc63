// The lines of "system-info.txt": headers, labelled lines and the ones that appear only with a
// value, the volume columns and the drive lines.

#include <gtest/gtest.h>

#include <glib.h>

#include "system/system_report_internal.h"

namespace velkarune::system {
namespace {

// Sizes are given in units of 2^30 bytes, and the report prints them divided by this unit with one
// decimal, under the label "GB".
constexpr std::uint64_t kGiB = 1073741824;

// Fills every optional fact, so a test can start from the complete report and clear just the
// fields it is about. The value is built anew on each call, so changes made by one test do not
// reach another.
ReportFacts full_facts() {
  ReportFacts facts;
  facts.product_name = "Velkarune Launcher";
  facts.version = "2.0.1";
  facts.identifier = "com.velkarune.launcher";
  facts.generated = "2025-01-31_09-05-07";
  facts.os = {"Debian GNU/Linux", "12 (bookworm)"};
  facts.kernel = "6.1.0-18-amd64";
  facts.architecture = "x86_64";
  // The blanks and the tab around the name are deliberate: the expected CPU line has the name
  // trimmed, while the spaces inside it stay.
  facts.processors = {"  AMD Ryzen 7 5800X 8-Core Processor \t", 16};
  // Total first, then available. 32 GiB plus a quarter is exactly 32.25, a tie that the expected
  // text shows rounded to the even digit, as 32.2.
  facts.memory = {32 * kGiB + kGiB / 4, 10 * kGiB};
  facts.os_locale = "en-US";
  facts.screen = {2560, 1440};
  facts.dpi_scale = 1.25;
  facts.webkit_version = "2.42.5";
  // Each row gives the mount point, kind, file system, free bytes and total bytes. The second
  // mount point is longer than its column, so it pushes the rest of the line to the right instead
  // of being cut. The unknown kind prints as "?", and a tenth of a GiB as 0.1.
  facts.volumes = {
      {"/", platform::DiskKind::Ssd, "ext4", 100 * kGiB + kGiB / 2, 465 * kGiB},
      {"/mnt/games-library", platform::DiskKind::Hdd, "btrfs", 1234 * kGiB, 3726 * kGiB},
      {"/run", platform::DiskKind::Unknown, "tmpfs", kGiB / 10, kGiB / 5}};
  // Volumes that could not be measured carry a reason in place of sizes. Their lines follow the
  // measured ones, outside the columns.
  facts.unread_volumes = {{"/mnt/remote share", "no answer within 3 s"},
                          {"/mnt/gone", "Transport endpoint is not connected (os error 107)"}};
  return facts;
}

// Compares the whole vector, so the order of the lines, the blank line between sections and the
// column spacing are all fixed here. A new report line has to be added to this list too.
TEST(SystemReport, EveryLineOfAFullReport) {
  DiagnosticsProbes probes;
  probes.api_reach = ApiReach{.ok = true, .latency_ms = 87};
  // The repeated product is expected twice in the output: names are joined as found, without
  // removing duplicates.
  probes.antivirus = std::vector<std::string>{"Guard One", "Guard One", "Shield"};
  // The second drive has an empty kind, which must drop the parentheses as well: "Drive 1: vda".
  probes.drives = {{0, "Samsung SSD 980", "SSD"}, {1, "vda", ""}};
  const std::vector<std::string> expected = {
      "── Velkarune Launcher diagnostics ─────────────────────",
      "Launcher    : Velkarune Launcher v2.0.1",
      "Identifier  : com.velkarune.launcher",
      "Generated   : 2025-01-31_09-05-07",
      "",
      "── System ─────────────────────────────────────────────",
      "OS          : Debian GNU/Linux 12 (bookworm)",
      "Kernel      : 6.1.0-18-amd64",
      "Arch        : x86_64",
      "CPU         : AMD Ryzen 7 5800X 8-Core Processor (16 cores)",
      "RAM total   : 32.2 GB",
      "RAM avail   : 10.0 GB",
      "OS locale   : en-US",
      "Display     : 2560 × 1440 px",
      "DPI scale   : 1.25x",
      "WebKitGTK   : 2.42.5",
      "Antivirus   : Guard One, Guard One, Shield",
      "API reach   : ok (87 ms)",
      "",
      "── Disks (logical volumes) ────────────────────────────",
      "/      SSD  ext4    100.5 /   465.0 GB free",
      "/mnt/games-library HDD  btrfs  1234.0 /  3726.0 GB free",
      "/run   ?    tmpfs     0.1 /     0.2 GB free",
      "/mnt/remote share (not read: no answer within 3 s)",
      "/mnt/gone (not read: Transport endpoint is not connected (os error 107))",
      "",
      "── Physical drives ────────────────────────────────────",
      "Drive 0: Samsung SSD 980 (SSD)",
      "Drive 1: vda",
  };
  EXPECT_EQ(system_report_lines(full_facts(), probes), expected);
}

TEST(SystemReport, OptionalLinesAndEmptySections) {
  ReportFacts facts = full_facts();
  // A missing kernel still prints its line, with "?" as the value. The missing CPU, locale, scale
  // and WebKitGTK facts below take their whole line away.
  facts.kernel.reset();
  facts.processors = {};
  facts.os_locale.reset();
  facts.dpi_scale.reset();
  facts.webkit_version.reset();
  // With no measured volume the section says "(no drives reported)", yet the unread volumes are
  // still listed after it.
  facts.volumes.clear();
  // A zero screen size is printed as it is, "0 × 0 px", not left out.
  facts.screen = {};
  facts.os.version.clear();  // a release file without a version keeps the line's form
  DiagnosticsProbes probes;
  // A failed probe without an error text must still print a reason, here "unknown error".
  probes.api_reach = ApiReach{.ok = false};
  // An empty list is not the same as no list: empty leaves the Antivirus line out, while the reset
  // value further down prints "not available".
  probes.antivirus = std::vector<std::string>{};

  const auto lines = system_report_lines(facts, probes);
  // Skips the title header, its three labelled lines, the blank line and the "System" header, 1 +
  // 3 + 1 + 1 = 6, which do not depend on the facts changed here. No drives were probed, so the
  // expected tail has no "Physical drives" section.
  const std::vector<std::string> tail(lines.begin() + 6, lines.end());
  const std::vector<std::string> expected = {
      "OS          : Debian GNU/Linux ",
      "Kernel      : ?",
      "Arch        : x86_64",
      "RAM total   : 32.2 GB",
      "RAM avail   : 10.0 GB",
      "Display     : 0 × 0 px",
      "API reach   : FAIL — unknown error",
      "",
      "── Disks (logical volumes) ────────────────────────────",
      "(no drives reported)",
      "/mnt/remote share (not read: no answer within 3 s)",
      "/mnt/gone (not read: Transport endpoint is not connected (os error 107))",
  };
  EXPECT_EQ(tail, expected);

  // No register of antivirus products at all is said so; a probe that never ran leaves no line.
  probes.antivirus.reset();
  probes.api_reach = ApiReach{.ok = false, .error = "timeout: operation timed out"};
  const auto linux_lines = system_report_lines(facts, probes);
  EXPECT_NE(std::find(linux_lines.begin(), linux_lines.end(),
                      "Antivirus   : not available (no antivirus registry on this system)"),
            linux_lines.end());
  EXPECT_NE(std::find(linux_lines.begin(), linux_lines.end(),
                      "API reach   : FAIL — timeout: operation timed out"),
            linux_lines.end());
  probes.api_reach.reset();
  // rfind with position 0 can match at the start of the line alone, so this checks a prefix
  // without searching the rest.
  for (const auto& line : system_report_lines(facts, probes))
    EXPECT_NE(line.rfind("API reach", 0), 0u) << line;
}

TEST(SystemReport, HeadersAreFiftyFiveCharactersAndLinesJoinWithCrLf) {
  // The third title has 53 characters. With "── " before it and a space after it, that makes 57,
  // more than the usual 55, so the header may grow but must keep the title whole.
  for (const char* title :
       {"System", "Physical drives", "A title longer than the whole rule of the header line"}) {
    const std::string header = section_header(title);
    // Counts characters, not bytes: the rule character takes three bytes in UTF-8, so size() would
    // give a much larger number.
    EXPECT_GE(g_utf8_strlen(header.c_str(), -1), 55) << title;
    EXPECT_EQ(header.rfind(std::string("── ") + title + " ", 0), 0u);
  }
  // "── System " is 10 characters long, so 45 rule characters must follow it.
  EXPECT_EQ(g_utf8_strlen(section_header("System").c_str(), -1), 55);
  // The line end stands between lines and not after the last one. The empty middle line shows up
  // as two line ends in a row.
  EXPECT_EQ(join_report_lines({"a", "", "b"}), "a\r\n\r\nb");
  // Widths count characters: "é" is two bytes but one character, so it gets two spaces to reach 3.
  EXPECT_EQ(pad("é", 3), "é  ");
  // The third argument puts the padding in front, as the size columns need: 4 characters in a
  // width of 7 get 3 leading spaces.
  EXPECT_EQ(pad("12.5", 7, true), "   12.5");
  // Text wider than the column is returned whole, which is why a long mount point shifts its line.
  EXPECT_EQ(pad("too long", 3), "too long");
}

}  // namespace
}  // namespace velkarune::system
