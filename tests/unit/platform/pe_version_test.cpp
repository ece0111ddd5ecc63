/*
 * Builds small PE images in memory from a PeImageSpec and checks what parse_version_resource reads
 * out of their version resource: the four-part file version and the product name. The local parse
 * helper joins builder and parser for the spec-driven cases, while tests that need a damaged image
 * build one first and then patch or shorten its bytes. The last test goes through
 * read_executable_version instead, so that opening and reading a path is covered as well. In both
 * layers an unusable input shows up as an empty optional.
 */
#include "platform/pe_version_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/game/pe_image_builder.h"
#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

using testing::build_pe_image;
using testing::PeImageSpec;
using testing::TempDir;

std::optional<ExecutableInfo> parse(const PeImageSpec& spec) {
  return parse_version_resource(build_pe_image(spec));
}

// Of two ProductName entries the first one wins. The part 60000 lies above 32767, so reading a
// version part as a signed 16-bit number would turn it negative.
TEST(PeVersion, ReadsFileVersionAndProductNameOfBothImageKinds) {
  for (bool plus : {false, true}) {
    PeImageSpec spec;
    spec.pe32_plus = plus;
    spec.file_version = {11, 1, 5, 60000};
    spec.strings = {{u"CompanyName", u"Someone"},
                    {u"ProductName", u"World of Warcraft"},
                    {u"ProductName", u"Other"}};
    EXPECT_EQ(parse(spec), (ExecutableInfo{"11.1.5.60000", "World of Warcraft"})) << plus;
  }
}

TEST(PeVersion, StringTableCases) {
  struct Case {
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    std::string product;
  } cases[] = {
      {{}, ""},                        // no ProductName: empty, still an answer
      {{{u"productname", u"x"}}, ""},  // the key is exact
      {{{u"ProductName", u""}}, ""},
      {{{u"ProductName", u"Caf\u00e9 \U0001F600"}}, "Caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {{{u"ProductName", std::u16string(u"a") + char16_t(0xD800) + u"b"}},
       "a\xef\xbf\xbd"
       "b"},  // unpaired
  };
  // The specs leave file_version alone, so the version expected here is the builder's default. A
  // missing or odd product name must not cost the caller the version.
  for (const auto& c : cases) {
    PeImageSpec spec;
    spec.strings = c.strings;
    auto info = parse(spec);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->product_name, c.product);
    EXPECT_EQ(info->file_version, "3.3.5.12340");
  }
}

TEST(PeVersion, ImagesWithoutAUsableResourceGiveNothing) {
  PeImageSpec no_resource;
  no_resource.with_version_resource = false;
  EXPECT_FALSE(parse(no_resource));
  PeImageSpec bad_signature;
  bad_signature.fixed_signature = 0x12345678;
  EXPECT_FALSE(parse(bad_signature));

  auto image = build_pe_image({});
  auto not_mz = image;
  not_mz[0] = 'X';
  EXPECT_FALSE(parse_version_resource(not_mz));
  // Offset 0x3C holds the little-endian 32-bit position of the PE header. Setting its lowest byte
  // to 0xFF and its highest to 0x7F gives at least 0x7F0000FF, far past the end of the image.
  auto far_header = image;
  far_header[0x3C] = 0xFF;
  far_header[0x3F] = 0x7F;
  EXPECT_FALSE(parse_version_resource(far_header));
  EXPECT_FALSE(parse_version_resource(std::span<const unsigned char>{}));
}

TEST(PeVersion, EveryTruncationOfAnImageIsSafe) {
  const auto image = build_pe_image({});
  // Tries each prefix from zero bytes up to one byte short of the whole; a prefix may give
  // nothing, but never a different version.
  for (std::size_t length = 0; length < image.size(); ++length) {
    auto info = parse_version_resource(std::span(image.data(), length));
    // Trailing section padding may go; what is answered is then still the whole truth.
    if (info) {
      EXPECT_EQ(info->file_version, "3.3.5.12340");
    }
  }
  EXPECT_TRUE(parse_version_resource(image));
}

TEST(PeVersion, FilesOnDisk) {
  TempDir dir;
  testing::write_pe_image(dir / "Wow.exe");
  EXPECT_EQ(read_executable_version(dir / "Wow.exe"),
            (ExecutableInfo{"3.3.5.12340", "World of Warcraft"}));
  EXPECT_FALSE(read_executable_version(dir / "missing.exe"));
  std::filesystem::create_directory(dir / "folder.exe");
  EXPECT_FALSE(read_executable_version(dir / "folder.exe"));
  // A FIFO without a writer would block an ordinary open; a device is not a regular file.
  ASSERT_EQ(::mkfifo((dir / "fifo.exe").c_str(), 0600), 0);
  EXPECT_FALSE(read_executable_version(dir / "fifo.exe"));
  EXPECT_FALSE(read_executable_version("/dev/zero"));
  // A file cut short, as by a truncation while it is read: reads past its end fail, nothing
  // crashes.
  auto image = build_pe_image({});
  // The first 0x260 (608) bytes are kept, so the built image has to be at least that long for the
  // iterator range to be valid.
  testing::write_text(dir / "cut.exe", std::string(image.begin(), image.begin() + 0x260));
  EXPECT_FALSE(read_executable_version(dir / "cut.exe"));
}

}  // namespace
}  // namespace velkarune::platform
