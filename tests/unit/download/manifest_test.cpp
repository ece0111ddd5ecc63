/*
 * Pins how a manifest is parsed, written back, summed and filtered, and which entry paths count as
 * staying inside the install folder. The cases use small hand-written lists and compare whole
 * results, so a change in order, field names or error wording shows up here. They share no state
 * and can run in any order.
 */
#include "download/manifest.h"

#include <gtest/gtest.h>

#include <limits>

namespace velkarune::download {
namespace {

TEST(Manifest, ReadsBothFormsAndWritesSortedObjects) {
  // An element may be an object or an array in the order path, hash, size, piece hashes. The
  // fourth array item may be left out and reads as an empty list, and an unknown key such as
  // "extra" is ignored.
  auto manifest = manifest_from_json(Json::parse(R"([
    {"path": "Data/a.MPQ", "sha256": "aa", "size": 5, "chunkHashes": ["aa"], "extra": 1},
    ["Wow.exe", "bb", 7],
    ["Data\\b.zip", "cc", 0, ["cc"]]
  ])"));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  ASSERT_EQ(manifest->size(), 3u);
  EXPECT_EQ((*manifest)[0], (ManifestEntry{"Data/a.MPQ", "aa", 5, {"aa"}}));
  EXPECT_EQ((*manifest)[1], (ManifestEntry{"Wow.exe", "bb", 7, {}}));
  EXPECT_EQ((*manifest)[2], (ManifestEntry{"Data\\b.zip", "cc", 0, {"cc"}}));

  EXPECT_EQ(dump_sorted(manifest_to_json(*manifest)),
            R"([{"chunkHashes":["aa"],"path":"Data/a.MPQ","sha256":"aa","size":5},)"
            R"({"chunkHashes":[],"path":"Wow.exe","sha256":"bb","size":7},)"
            R"({"chunkHashes":["cc"],"path":"Data\\b.zip","sha256":"cc","size":0}])");
}

TEST(Manifest, RefusesTheWholeListOnOneBadElement) {
  auto manifest = manifest_from_json(
      Json::parse(R"([["a", "ff", 1], {"path": "b", "sha256": "ff", "size": -1}])"));
  ASSERT_FALSE(manifest.ok());
  // Elements are counted from 0, so the message points at the second one; the valid first element
  // does not rescue the list.
  EXPECT_NE(manifest.error().find("element 1"), std::string::npos) << manifest.error();
  EXPECT_NE(manifest.error().find("size"), std::string::npos) << manifest.error();
}

TEST(Manifest, TotalBytesSaturates) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(manifest_total_bytes({}), 0u);
  EXPECT_EQ(manifest_total_bytes({{"a", "x", 3, {}}, {"b", "x", 4, {}}}), 7u);
  // A plain 64-bit sum would wrap here: max - 1 + 5 comes out as 3.
  EXPECT_EQ(manifest_total_bytes({{"a", "x", kMax - 1, {}}, {"b", "x", 5, {}}}), kMax);
}

TEST(Manifest, ZipPathsAreCaseSensitiveAndKeepOrder) {
  // ".zip" alone is longer than three bytes, so it counts; "zip" has no dot and does not.
  const Manifest manifest{{"Data/patch.zip", "x", 1, {}},
                          {".zip", "x", 1, {}},
                          {"UPPER.ZIP", "x", 1, {}},
                          {"a.zip.bak", "x", 1, {}},
                          {"b/c.zip", "x", 1, {}},
                          {"x.zip", "x", 1, {}},
                          {"zip", "x", 1, {}}};
  EXPECT_EQ(manifest_zip_paths(manifest),
            (std::vector<std::string>{"Data/patch.zip", ".zip", "b/c.zip", "x.zip"}));
}

TEST(Manifest, EnclosedPathTest) {
  struct Case {
    std::string path;
    bool enclosed;
  };
  const Case cases[] = {
      {"Wow.exe", true},
      {"Data/enUS/x.MPQ", true},
      {"Data\\enUS\\x.MPQ", true},
      {"a/./b", true},
      {"a..b/..c", true},
      {"dir/file:stream", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\Windows\\x", false},
      {"C:\\x", false},
      {"c:x", false},
      {"\\\\server\\share", false},
      {"../x", false},
      {"..\\x", false},
      {"a/../b", false},
      {"a/..", false},
      {"..", false},
      {std::string("a\0b", 3), false},
  };
  // ".." is refused as a whole path part even where the path would end up inside, as in "a/../b",
  // while "a..b" and "..c" are ordinary names. The NUL case passes its length because a plain
  // literal would stop at "a".
  for (const auto& c : cases) EXPECT_EQ(is_enclosed_manifest_path(c.path), c.enclosed) << c.path;
}

}  // namespace
}  // namespace velkarune::download
