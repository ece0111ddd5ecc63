/*
 * Generates small game folders and checks them in two ways: against the files on disk, by hashing
 * them again, and against the launcher's own manifest reader and zip extraction. The description
 * that write_fixture_game returns is the expectation throughout, so these tests establish that it
 * can be relied on. Archives count twice in it, as files of the manifest and through the entries
 * they unpack to.
 */
#include "fixture_game.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <zip.h>

#include "core/json.h"
#include "download/extract.h"
#include "download/manifest.h"
#include "support/temp_dir.h"

namespace velkarune::fakes {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The minimum of 0 lets empty files and entries occur. The counts here return as numbers in the
// tests, so change them together.
FixtureShape small_shape() {
  FixtureShape shape;
  shape.seed = 42;
  shape.files = 12;
  shape.folders = 4;
  shape.file_min = 0;
  shape.file_max = 3000;
  shape.archives = {
      ArchiveShape{.path = "Data/patch.zip", .entries = 5, .entry_min = 0, .entry_max = 40'000},
      ArchiveShape{.path = "top.zip", .entries = 2}};
  return shape;
}

TEST(FixtureGame, ManifestDescribesTheFilesWithRealHashes) {
  TempDir dir;
  const auto game = write_fixture_game(dir / "game", small_shape());
  // Game.exe, the twelve plain files and the two archives.
  ASSERT_EQ(game.files.size(), 1u + 12u + 2u);
  std::uint64_t total = 0;
  for (const auto& file : game.files) {
    SCOPED_TRACE(file.path);
    const auto again = hash_fixture_file(dir / "game" / file.path, file.path);
    EXPECT_EQ(again.sha256, file.sha256);
    EXPECT_EQ(again.size, file.size);
    EXPECT_EQ(fs::file_size(dir / "game" / file.path), file.size);
    // These files fit into one piece, so the only piece hash equals the hash of the file.
    EXPECT_EQ(file.chunk_hashes, std::vector<std::string>{file.sha256});
    total += file.size;
  }
  EXPECT_EQ(game.total_bytes, total);
  EXPECT_TRUE(std::is_sorted(game.files.begin(), game.files.end(),
                             [](auto& a, auto& b) { return a.path < b.path; }));

  // The launcher's own reader takes the manifest as it stands.
  auto manifest = download::manifest_from_json(Json::parse(game.manifest().dump()));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(download::manifest_zip_paths(*manifest),
            (std::vector<std::string>{"Data/patch.zip", "top.zip"}));
  EXPECT_EQ(game.manifest()[0].begin().key(), "path");

  // The same seed and shape give the same bytes.
  const auto twin = write_fixture_game(dir / "twin", small_shape());
  // Equal manifests mean equal paths, sizes and hashes, so the folder name has no influence on the
  // content.
  EXPECT_EQ(twin.manifest(), game.manifest());
}

TEST(FixtureGame, LargeFilesGetOneHashPerPiece) {
  TempDir dir;
  FixtureShape shape;
  shape.files = 0;
  shape.archives.clear();
  // Five bytes more than one piece forces a second, short piece and so two hashes. The first
  // covers only part of the file and must differ from the file's own.
  shape.large_files = {kFixturePieceBytes + 5};
  const auto game = write_fixture_game(dir.path(), shape);
  ASSERT_EQ(game.files.size(), 2u);
  const auto& large = game.files.front();  // "Data/..." sorts before "Game.exe"
  ASSERT_EQ(large.path, "Data/large0.bin");
  ASSERT_EQ(large.chunk_hashes.size(), 2u);
  EXPECT_NE(large.chunk_hashes[0], large.sha256);
  const auto tail = write_generated_file(dir / "tail-check.bin", "x", 0, 0);
  EXPECT_EQ(tail.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FixtureGame, ArchivesHoldStoredDeflateAndFolderEntriesThatExtractAsDescribed) {
  TempDir dir;
  const auto game = write_fixture_game(dir / "game", small_shape());

  int error = 0;
  zip_t* archive = zip_open((dir / "game" / "Data" / "patch.zip").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  std::set<int> methods;
  bool folder = false;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat), 0);
    // In a zip a folder is an entry whose name ends in a slash. Its method is left out, so the set
    // below speaks for file entries alone.
    if (std::string(stat.name).ends_with("/"))
      folder = true;
    else
      methods.insert(stat.comp_method);
  }
  // Closes the archive without writing; the extraction below removes the file.
  zip_discard(archive);
  EXPECT_EQ(methods, (std::set<int>{ZIP_CM_STORE, ZIP_CM_DEFLATE}));
  EXPECT_TRUE(folder);

  auto extracted = download::extract_zip(dir / "game", game.zip_paths(), 1);
  ASSERT_TRUE(extracted.ok()) << extracted.error().text();
  // Five entries from patch.zip and two from top.zip; the empty folder is not listed and is
  // checked separately.
  ASSERT_EQ(game.extracted.size(), 7u);
  for (const auto& file : game.extracted) {
    SCOPED_TRACE(file.path);
    EXPECT_EQ(hash_fixture_file(dir / "game" / file.path, file.path).sha256, file.sha256);
  }
  EXPECT_TRUE(fs::is_directory(dir / "game" / "Data" / "empty"));
  // The extraction deletes each archive it has unpacked, so only the contents remain.
  EXPECT_FALSE(fs::exists(dir / "game" / "Data" / "patch.zip"));
  EXPECT_FALSE(fs::exists(dir / "game" / "top.zip"));
}

}  // namespace
}  // namespace velkarune::fakes
