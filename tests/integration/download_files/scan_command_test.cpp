// scan_install_path as a page calls it: the dispatcher reads "installPath" and "manifest", the body
// scans a real folder on the blocking pool and answers the byte count.

#include <gtest/gtest.h>

#include "download/scan_command.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"

namespace velkarune::download {
namespace {

using Reply = testing::CommandReply;

// Overlays CommandFixture with the one command under test and a small game folder. Its `call`
// hides the base one so that a test passes only the arguments.
class ScanCommand : public ::testing::Test, public testing::CommandFixture {
 protected:
  ScanCommand() : CommandFixture({}, "install") {
    register_scan_command(dispatcher());
    // The lengths matter: Wow.exe holds 7 bytes and Data/common.MPQ 10, and the sizes in the
    // manifests below are matched against them.
    testing::write_text(temp() / "game" / "Wow.exe", "1234567");
    testing::write_text(temp() / "game" / "Data" / "common.MPQ", "abcdefghij");
  }

  Reply call(Json args) { return CommandFixture::call("scan_install_path", std::move(args)); }

  Json args_with(Json manifest) {
    return Json{{"installPath", (temp() / "game").string()}, {"manifest", std::move(manifest)}};
  }
};

TEST_F(ScanCommand, AnswersTheBytesOfFilesOfTheRightSize) {
  // Wow.exe adds 7, and the entry in array form adds 10 because its path is matched without regard
  // to case. The missing file adds nothing, nor does the last entry, which gives 9 for a file of
  // 10 bytes, so the answer is 17. "ff" is no file's real SHA-256, so the sum rests on sizes
  // alone.
  auto reply = call(args_with(Json::parse(R"([
    {"path": "Wow.exe", "sha256": "ff", "size": 7},
    ["data/COMMON.mpq", "ff", 10],
    {"path": "Data/missing.MPQ", "sha256": "ff", "size": 3, "chunkHashes": ["ff"]},
    {"path": "Data/common.MPQ", "sha256": "ff", "size": 9}
  ])")));
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, OrderedJson(17));

  // An empty manifest is a valid argument and counts zero bytes, though the folder has files.
  reply = call(args_with(Json::array()));
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, OrderedJson(0));
}

TEST_F(ScanCommand, ABadManifestRejectsTheCallWithTheArgumentError) {
  const std::string prefix = "invalid args `manifest` for command `scan_install_path`: ";
  struct Case {
    const char* manifest;
    std::string refusal;
  };
  // An entry may be an object or an array. Three array elements get as far as the check of the
  // size, while two are refused for their length.
  const Case cases[] = {
      {R"([{"path": "Wow.exe", "sha256": "ff"}])", prefix + "element 0: missing field `size`"},
      {R"([["Wow.exe", "ff", -1]])", prefix + "element 0: field `size`: invalid value: integer -1, "
                                              "expected an unsigned 64-bit integer"},
      {R"([["Wow.exe", "ff", 1.5]])", prefix + "element 0: field `size`: invalid type: floating "
                                               "point 1.5, expected an unsigned 64-bit integer"},
      {R"([["Wow.exe", "ff"]])",
       prefix + "element 0: invalid length 2, expected struct ManifestEntry with 4 elements"},
      {R"({"path": "Wow.exe"})",
       prefix + "invalid type: an object, expected an array of ManifestEntry"},
  };
  for (const auto& c : cases) {
    auto reply = call(args_with(Json::parse(c.manifest)));
    EXPECT_FALSE(reply.ok) << c.manifest;
    EXPECT_EQ(reply.value, OrderedJson(c.refusal)) << c.manifest;
  }

  // The manifest is valid here, so the refusal can only come from the absent path.
  auto reply = call(Json{{"manifest", Json::array()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value,
            OrderedJson("invalid args `installPath` for command `scan_install_path`: command "
                        "scan_install_path missing required key installPath"));
}

}  // namespace
}  // namespace velkarune::download
