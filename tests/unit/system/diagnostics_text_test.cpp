// The small texts of the diagnostics export: time stamps, the suggested name and the blanking of
// secrets in copied logs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/logging.h"
#include "support/scripted_volumes.h"
#include "system/diagnostics_internal.h"

namespace velkarune::system {
namespace {

// The time zone belongs to the whole process: tzset applies the changed TZ, and the last two lines
// undo it so that later tests do not run in Paris time.
TEST(DiagnosticsText, LocalTimestampIsZeroPaddedLocalTime) {
  ::setenv("TZ", "Europe/Paris", 1);
  ::tzset();
  // 2025-01-31 08:05:07 UTC is 09:05:07 in Paris.
  const auto when = std::chrono::system_clock::from_time_t(1738310707);
  EXPECT_EQ(local_timestamp(when), "2025-01-31_09-05-07");
  // Paris was one hour ahead of UTC at the epoch, so midnight becomes 01, with every single-digit
  // part padded.
  EXPECT_EQ(local_timestamp(std::chrono::system_clock::from_time_t(0)), "1970-01-01_01-00-00");
  ::unsetenv("TZ");
  ::tzset();
}

// The name carries the current time, so only its form can be checked: each 0 in the shape stands
// for one digit, and every other character must match exactly.
TEST(DiagnosticsText, SuggestedFileName) {
  const std::string name = diagnostics_suggested_filename();
  const std::string shape = "VelkaruneLauncher-diagnostics-0000-00-00_00-00-00.zip";
  // Equal sizes keep name[i] in range in the loop below, which is why this assertion stops the
  // test.
  ASSERT_EQ(name.size(), shape.size()) << name;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0') {
      EXPECT_TRUE(name[i] >= '0' && name[i] <= '9') << name;
    } else {
      EXPECT_EQ(name[i], shape[i]) << name;
    }
  }
}

TEST(DiagnosticsText, SecretsAreBlankedEverywhereAndShortValuesLeftAlone) {
  // The five-character value stays visible in the text, and the empty one must not match between
  // characters. Two secrets in a row give two marks, not one.
  const std::vector<std::string> secrets{"vk0token0secret", "short", ""};
  EXPECT_EQ(redact_secrets("a vk0token0secret b vk0token0secretvk0token0secret short", secrets),
            "a [redacted] b [redacted][redacted] short");
  EXPECT_EQ(redact_secrets("nothing here", secrets), "nothing here");
}

TEST(DiagnosticsText, EMailAddressesKeepOnlyTheirFirstCharacterAndDomain) {
  // One character of the local part survives, followed by three stars whatever its length: "x"
  // becomes "x***". Upper case, dots and plus signs belong to the address, while quotes and commas
  // end it.
  const std::pair<const char*, const char*> cases[] = {
      {R"(INFO AuthentificateLauncher email="player@example.com" has_2fa=false)",
       R"(INFO AuthentificateLauncher email="p***@example.com" has_2fa=false)"},
      {"a.b+tag@mail.example.org, x@y.co", "a***@mail.example.org, x***@y.co"},
      {R"({"email":"Ada_Lovelace@Example.ORG"})", R"({"email":"A***@Example.ORG"})"},
      {"user@localhost and @example.com and plain text",
       "user@localhost and @example.com and "
       "plain text"},  // no domain, no address
      {"", ""},
  };
  for (const auto& [before, after] : cases)
    EXPECT_EQ(mask_email_addresses(before), after) << before;
}

TEST(DiagnosticsText, OsLocaleIsTheFirstPreferredLanguageAsATag) {
  // Only the first entry counts, and its underscore becomes the hyphen of a language tag. An empty
  // list gives no value rather than a default.
  EXPECT_EQ(os_locale_name({"pt_BR", "en_US"}), "pt-BR");
  EXPECT_EQ(os_locale_name({"fr"}), "fr");
  EXPECT_EQ(os_locale_name({}), std::nullopt);
}

// A probe failure does not reach the caller as an error: the findings come back empty, and the
// reason is kept in a debug record only.
TEST(DiagnosticsText, AFailedDriveProbeIsLoggedAndGivesNothing) {
  log::Capture capture;
  testing::ScriptedVolumes failing_drives;
  failing_drives.drives = Failure{std::string("Permission denied (os error 13)")};
  const DriveFindings findings = probe_av_and_drives(failing_drives);
  EXPECT_TRUE(findings.drives.empty());
  EXPECT_FALSE(findings.antivirus.has_value());
  EXPECT_TRUE(capture.contains(log::Level::Debug,
                               "diagnostics: drive probe failed: Permission denied (os error 13)"));
}

}  // namespace
}  // namespace velkarune::system
