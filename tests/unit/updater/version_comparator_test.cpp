/*
 * Checks two separate rules for version texts: whether an offer counts as an update, and which of
 * two versions is newer. The first compares raw texts and says yes to any difference, so 2.0.0 is
 * offered to a running 2.0.1. The second takes parsed versions and follows semantic precedence, by
 * which 2.0.0 is not newer. Both depend on the strict parser tested in between, and a text it
 * refuses leads to a warning and no offer.
 */
#include "updater/version_comparator.h"

#include <gtest/gtest.h>

#include "core/logging.h"

namespace velkarune::updater {
namespace {

// One row of the table: the running version, the offered one and whether the offer counts as an
// update.
struct OfferCase {
  const char* running;
  const char* offered;
  bool offered_as_update;
};

class VersionComparator : public ::testing::TestWithParam<OfferCase> {};

// The order of the two arguments matters to the reader only: older versions and versions that
// differ in build metadata alone count as updates too.
TEST_P(VersionComparator, OffersAnyDifferenceInTheFiveParts) {
  const auto& c = GetParam();
  EXPECT_EQ(updater_version_comparator(c.running, c.offered), c.offered_as_update)
      << c.running << " -> " << c.offered;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionComparator,
    ::testing::Values(OfferCase{"2.0.1", "2.0.1", false},  // the same version
                      OfferCase{"2.0.1-beta.2+42", "2.0.1-beta.2+42", false},
                      OfferCase{"2.0.1", "2.0.2", true},  // newer patch
                      OfferCase{"2.0.1", "3.0.0", true},  // newer major
                      OfferCase{"2.0.1", "2.0.0",
                                true},  // older differs too (its signature must make it newer)
                      OfferCase{"2.0.1", "1.9.9", true},
                      OfferCase{"2.0.1", "2.0.1+build.7", true},  // build metadata only
                      OfferCase{"2.0.1+build.7", "2.0.1+build.8", true},
                      OfferCase{"2.0.1", "2.0.1-rc.1", true},  // pre-release only
                      OfferCase{"2.0.1-rc.1", "2.0.1-rc.2", true},
                      OfferCase{"2.0.10", "2.0.1", true}));  // numbers compare as numbers

TEST(VersionComparatorParse, ReadsAllFiveParts) {
  // The first hyphen starts the pre-release and the plus sign starts the build part, so the hyphen
  // in "x-y" is an ordinary character of its identifier.
  auto version = parse_semantic_version("12.0.345-alpha.1.x-y+exp.sha.5114f85");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 12u);
  EXPECT_EQ(version->minor, 0u);
  EXPECT_EQ(version->patch, 345u);
  EXPECT_EQ(version->pre_release, "alpha.1.x-y");
  EXPECT_EQ(version->build, "exp.sha.5114f85");
  EXPECT_TRUE(parse_semantic_version("1.0.0+001"));  // build identifiers may have leading zeros
}

TEST(VersionComparatorParse, RefusesWhatIsNotOneSemanticVersion) {
  // Besides missing or extra parts, the list covers a prefix, outer blanks, leading zeros (also in
  // the numeric identifier "01"), empty identifiers, a second plus sign and non-ASCII letters. The
  // last number is 2^64, one too large for 64 bits.
  for (const char* text :
       {"", "2", "2.0", "2.0.1.4", "v2.0.1", " 2.0.1", "2.0.1 ", "02.0.1", "2.00.1", "2.0.-1",
        "2..1", "2.0.1-", "2.0.1+", "2.0.1-rc..1", "2.0.1-rc.01", "2.0.1+a+b", "2.0.1-ü", "2.0.x",
        "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << '"' << text << '"';
  }
  // 2^64 - 1, the largest value that fits, must still parse, so the limit lies exactly between
  // these two numbers.
  EXPECT_TRUE(parse_semantic_version("18446744073709551615.0.0"));
}

TEST(VersionComparatorParse, UnparseableVersionIsNotOfferedAndWarns) {
  // Must exist before the calls, as it collects the records they write.
  log::Capture capture;
  EXPECT_FALSE(updater_version_comparator("2.0.1", "latest"));
  EXPECT_FALSE(updater_version_comparator("garbage", "2.0.2"));
  auto records = capture.records();
  // One warning for each call, whether the bad text is the offered version or the running one.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].message, "updater: version is not a semantic version, update not offered");
  EXPECT_EQ(records[0].target, "velkarune_launcher_lib::updater::version_comparator");
}

// Precedence decides what may be installed: each pair is in ascending order.
TEST(VersionPrecedence, OrdersAsSemanticVersionsDo) {
  // The pairs show the rules in turn: numbers compare by value, so 10 follows 9; a release follows
  // its pre-releases; more identifiers win when the earlier ones are equal; a numeric identifier
  // comes before one with letters, so "1" is below "1a"; words compare by character.
  const char* ascending[][2] = {{"1.9.9", "2.0.0"},
                                {"2.0.1", "2.0.10"},
                                {"2.0.9", "2.1.0"},
                                {"2.0.1-rc.1", "2.0.1"},
                                {"2.0.1-alpha", "2.0.1-alpha.1"},
                                {"2.0.1-alpha.1", "2.0.1-alpha.beta"},
                                {"2.0.1-beta.2", "2.0.1-beta.11"},
                                {"2.0.1-beta", "2.0.1-rc"},
                                {"2.0.1-rc.1", "2.0.1-rc.1a"}};
  for (const auto& pair : ascending) {
    auto lower = parse_semantic_version(pair[0]), higher = parse_semantic_version(pair[1]);
    ASSERT_TRUE(lower && higher) << pair[0] << " " << pair[1];
    // Both directions are tested, so a comparison that answers the same for either order would
    // fail.
    EXPECT_TRUE(is_newer_version(*higher, *lower)) << pair[1] << " after " << pair[0];
    EXPECT_FALSE(is_newer_version(*lower, *higher)) << pair[0] << " before " << pair[1];
  }
  // Build metadata has no precedence, so it makes nothing newer.
  EXPECT_FALSE(is_newer_version(*parse_semantic_version("2.0.1+build.8"),
                                *parse_semantic_version("2.0.1+build.7")));
  // The comparison is strict: a version is not newer than itself.
  EXPECT_FALSE(
      is_newer_version(*parse_semantic_version("2.0.1"), *parse_semantic_version("2.0.1")));
}

}  // namespace
}  // namespace velkarune::updater
