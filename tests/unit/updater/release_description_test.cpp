// The release description and the form in which the page receives an offer.
#include "updater/release_description_internal.h"

#include <gtest/gtest.h>

#include "shell/updater_operations_internal.h"

namespace velkarune::updater {
namespace {

TEST(ReleaseDescription, ReadsTheOwnPlatformsEntryAndKeepsTheWholeObject) {
  // Holds a second platform and an unknown field, "extra". Neither may disturb the reading, and
  // both must survive in the raw object.
  const std::string body =
      R"({"version":"2.0.2","notes":"- One\n- Two","pub_date":"2026-12-01T10:00:00Z",)"
      R"("platforms":{"linux-x86_64":{"url":"https://x/a","signature":"c2ln"},)"
      R"("windows-x86_64":{"url":"https://x/b","signature":"d2lu"}},"extra":[1]})";
  auto release = parse_release_description(body, "linux-x86_64");
  ASSERT_TRUE(release.ok()) << release.error();
  EXPECT_EQ(release->version, "2.0.2");
  EXPECT_EQ(release->notes, "- One\n- Two");
  EXPECT_EQ(release->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(release->url, "https://x/a");
  EXPECT_EQ(release->signature, "c2ln");
  // Compares the text against a parse that keeps field order, so both a lost field and a reordered
  // one would fail.
  EXPECT_EQ(release->raw.dump(), OrderedJson::parse(body).dump());  // field order kept

  // Only the version and one platform entry are given: notes and date may be absent, and are then
  // empty optionals and not empty strings.
  auto bare = parse_release_description(
      R"({"version":"1.0.0","platforms":{"p":{"url":"u","signature":"s"}}})", "p");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);

  OfferedUpdate offer{7, "2.0.1", *bare};
  // Absent notes and date reach the page as null under "body" and "date", so the keys are present
  // either way. The raw description is nested as an object, not as quoted text.
  EXPECT_EQ(
      shell::update_metadata(offer).dump(),
      R"({"rid":7,"currentVersion":"2.0.1","version":"1.0.0","date":null,"body":null,"rawJson":)"
      R"({"version":"1.0.0","platforms":{"p":{"url":"u","signature":"s"}}}})");
}

// Each error must contain the part that names what is wrong, such as the field or the platform.
TEST(ReleaseDescription, RefusesWhatIsNotADescriptionForThisPlatform) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The order of checks shows in the cases: with an empty "platforms" object, a bad version, notes
  // or date is reported, not the missing build. An entry that is a plain string is reported
  // through its missing "url".
  for (const Case& c : {
           Case{"{not json", "not valid JSON"},
           Case{R"(["2.0.2"])", "not a JSON object"},
           Case{R"({"platforms":{}})", "\"version\""},
           Case{R"({"version":2,"platforms":{}})", "\"version\""},
           Case{R"({"version":"2.0.2","notes":["a"],"platforms":{}})", "\"notes\""},
           Case{R"({"version":"2.0.2","pub_date":"yesterday","platforms":{}})", "RFC 3339"},
           Case{R"({"version":"2.0.2"})", "\"platforms\""},
           Case{R"({"version":"2.0.2","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
                "no build for linux-x86_64"},
           Case{R"({"version":"2.0.2","platforms":{"linux-x86_64":{"url":"u"}}})", "\"signature\""},
           Case{R"({"version":"2.0.2","platforms":{"linux-x86_64":"u"}})", "\"url\""},
       }) {
    auto release = parse_release_description(c.body, "linux-x86_64");
    ASSERT_FALSE(release.ok()) << c.body;
    EXPECT_NE(release.error().find(c.error), std::string::npos)
        << c.body << ": " << release.error();
  }
}

TEST(ReleaseDescription, DatesFollowRfc3339) {
  // Lower-case separators, fractions of a second, offsets in both directions and second 60, the
  // leap second, are all valid.
  for (const char* good : {"2026-12-01T10:00:00Z", "2026-12-01t10:00:00z",
                           "2026-12-01T10:00:00.123+02:00", "2026-12-31T23:59:60-11:30"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  // The cases cover a missing time, a space for the "T", month 13, day 0, hour 24, no offset, a
  // point without digits, an offset without its colon and trailing text.
  for (const char* bad :
       {"", "2026-12-01", "2026-12-01 10:00:00Z", "2026-13-01T10:00:00Z", "2026-12-00T10:00:00Z",
        "2026-12-01T24:00:00Z", "2026-12-01T10:00:00", "2026-12-01T10:00:00.Z",
        "2026-12-01T10:00:00+0200", "2026-12-01T10:00:00Zjunk"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace velkarune::updater
