// The analytics identifier: the digest of the prefix and the trimmed machine identifier, computed
// once per cell, and nothing cached after a failure.

#include <gtest/gtest.h>

#include "core/logging.h"
#include "system/analytics_id_internal.h"

namespace velkarune::system {
namespace {

// SHA-256 of "velkarune.analytics.v1." followed by the identifier, worked out independently.
constexpr const char* kLowerId = "3d1219c7c4c5404aaa1f6d2a48adfda4";
// The upper-case spelling of the same identifier has its own digest below, so letter case reaches
// the hash unchanged.
constexpr const char* kLowerDigest =
    "a0f2a6af0df1e40e45a024c13e3615352fdf635b37961e2490dc4a3e2a6ce69e";
constexpr const char* kUpperDigest =
    "6a64a22710d4e7632780e56b299f8b354b2e33dab1086a725862657a3ecde7ba";

// Stands in for the machine identifier's reader. Each read is counted and returns whatever next
// holds at that moment, so a test can change the answer between calls. The returned source
// captures this, so the struct must outlive it.
struct ScriptedMachineId {
  Result<std::string, platform::FileReadError> next = std::string(kLowerId);
  int reads = 0;
  MachineIdSource source() {
    return [this] {
      ++reads;
      return next;
    };
  }
};

TEST(AnalyticsId, StoredFormsOfOneIdentifierGiveOneDigest) {
  struct Case {
    std::string stored;
    const char* digest;
  };
  // Blanks before the identifier, and blanks, line ends or NUL bytes after it, must not change the
  // digest. The no-break space and the ideographic space show that trimming covers Unicode white
  // space, not just ASCII.
  for (const Case& c :
       {Case{kLowerId, kLowerDigest}, Case{std::string(kLowerId) + "\n", kLowerDigest},
        Case{std::string("  \t") + kLowerId + "\u00a0\u3000\r\n", kLowerDigest},
        Case{std::string(kLowerId) + std::string("\0\0", 2), kLowerDigest},
        Case{"3D1219C7C4C5404AAA1F6D2A48ADFDA4", kUpperDigest}}) {
    auto id = analytics_id_of(c.stored);
    ASSERT_TRUE(id.ok()) << c.stored;
    EXPECT_EQ(*id, c.digest) << c.stored;
  }
}

TEST(AnalyticsId, ValuesThatAreNotTextFailWithTheInvalidDataText) {
  // The first value is not valid UTF-8. The second has a NUL between letters, which fails although
  // trailing NULs are trimmed; its explicit length of 5 keeps the literal from ending at that NUL.
  for (std::string stored : {std::string("\xff\xfe"), std::string("ab\0cd", 5)}) {
    auto id = analytics_id_of(stored);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().text, "Invalid or incomplete multibyte or wide character (os error 84)");
  }
}

TEST(AnalyticsId, TheFirstSuccessIsCachedAndServedWithoutReading) {
  AnalyticsIdCache cache;
  ScriptedMachineId machine;
  log::Capture capture;
  auto first = get_analytics_id(cache, machine.source());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, kLowerDigest);
  EXPECT_TRUE(capture.contains(log::Level::Debug, "analytics-id: computed"));
  // The log may say that the identifier was computed, but no record may carry the digest itself.
  for (const auto& record : capture.records())
    EXPECT_EQ(record.message.find(kLowerDigest), std::string::npos);

  // A different identifier here would give a different digest, so the old one can only come from
  // the cell; the read count stays at 1.
  machine.next = std::string("another-machine");
  EXPECT_EQ(*get_analytics_id(cache, machine.source()), kLowerDigest);
  EXPECT_EQ(machine.reads, 1);
}

TEST(AnalyticsId, AFailureCachesNothingAndTheNextCallTriesAgain) {
  AnalyticsIdCache cache;
  ScriptedMachineId machine;
  machine.next = Failure{platform::FileReadError{"No such file or directory (os error 2)"}};
  auto missing = get_analytics_id(cache, machine.source());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            AppError::internal("machine-uid: No such file or directory (os error 2)"));

  // This read succeeds, but 0xC3 needs a continuation byte and "(" is none. A conversion failure
  // thus gets the same prefix as a failed read.
  machine.next = std::string("\xc3(");
  EXPECT_EQ(get_analytics_id(cache, machine.source()).error(),
            AppError::internal(
                "machine-uid: Invalid or incomplete multibyte or wide character (os error 84)"));
  EXPECT_EQ(cache.get(), std::nullopt);

  machine.next = std::string(kLowerId);
  EXPECT_EQ(*get_analytics_id(cache, machine.source()), kLowerDigest);
  EXPECT_EQ(cache.get(), std::string(kLowerDigest));
  // Two failures and one success each read the source once.
  EXPECT_EQ(machine.reads, 3);
}

// The return value is what the cell holds, not what was passed in, so a late caller gets the
// earlier value.
TEST(AnalyticsId, AFilledCellKeepsItsFirstValue) {
  AnalyticsIdCache cache;
  EXPECT_EQ(cache.fill("first"), "first");
  EXPECT_EQ(cache.fill("second"), "first");
}

}  // namespace
}  // namespace velkarune::system
