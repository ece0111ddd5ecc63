/*
 * Exercises the pending-download store through the file it keeps: rows are put into downloads.json
 * in a temporary folder, and another registry over the same folder reads them back as a later run
 * would. Tests that need a damaged file write its text first and open a registry on it afterwards.
 * Besides the round trip they pin the JSON layout, the messages for rows that cannot be read, and
 * the rule that an update leaves such rows in the file as they were. The closing tests cover a
 * store that cannot be opened or saved, which must answer a storage error with a fixed prefix.
 */
#include "download/store_internal.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "support/temp_dir.h"

namespace velkarune::download {
namespace {

using testing::TempDir;

// Leaves the variant, both PTR fields and the byte count at the struct's defaults, which the tests
// on defaults and on the exact JSON rely on. One manifest entry has a chunk hash and the other has
// none, so a filled and an empty chunkHashes array both get written and read.
PendingDownload sample_row(std::uint32_t game_id) {
  PendingDownload row;
  row.game_id = game_id;
  row.install_path = "/games/wotlk";
  row.language = "enUS";
  row.executable = "Wow.exe";
  row.base_urls = {"https://cdn.example/a", "https://proxy.example/a"};
  row.manifest = {{"Data/x.MPQ", "aa", 3, {"aa"}}, {"Wow.exe", "bb", 4, {}}};
  return row;
}

class PendingStore : public ::testing::Test {
 protected:
  // Writes downloads.json by hand, as an earlier run or a damaged file left it.
  void write_file(std::string_view text) { testing::write_text(dir_ / "downloads.json", text); }
  // A registry that has not loaded anything yet, so what a test reads through it comes from the
  // file and not from rows put through stores_.
  StoreRegistry fresh_stores() { return StoreRegistry(dir_.path()); }

  // Must stay above stores_: members are built in order of declaration and destroyed in reverse,
  // so the folder exists before the registry is given its path and outlives it.
  TempDir dir_;
  StoreRegistry stores_{dir_.path()};
};

TEST_F(PendingStore, RowsRoundTripWithAllKeysInByteOrder) {
  auto ptr = sample_row(12);
  ptr.variant = game::GameVariant::Ptr;
  ptr.ptr_subfolder = "_ptr_";
  ptr.last_completed_bytes = 5;
  ASSERT_TRUE(put_pending_download(stores_, sample_row(3)).ok());
  ASSERT_TRUE(put_pending_download(stores_, ptr).ok());

  // Parsed as ordered JSON so that the keys come back as the file lists them; a parser that sorts
  // would hide a wrong order on disk.
  auto file = parse_ordered_json(testing::read_text(dir_ / "downloads.json"));
  ASSERT_TRUE(file.ok());
  std::vector<std::string> keys;
  for (const auto& [key, value] : (*file)["12"].items()) keys.push_back(key);
  // Ten keys, although ptr_version was never set: an empty optional is written as null and not
  // left out.
  EXPECT_EQ(keys, (std::vector<std::string>{"base_urls", "executable", "game_id", "install_path",
                                            "language", "last_completed_bytes", "manifest",
                                            "ptr_subfolder", "ptr_version", "variant"}));
  // Pins the exact stored text. Manifest entries are sorted too, and they spell chunkHashes in
  // camel case while the row's own keys use underscores; a changed spelling would make rows
  // already on disk unreadable.
  EXPECT_EQ(
      dump_sorted(pending_download_to_json(sample_row(3))),
      R"({"base_urls":["https://cdn.example/a","https://proxy.example/a"],"executable":"Wow.exe",)"
      R"("game_id":3,"install_path":"/games/wotlk","language":"enUS","last_completed_bytes":0,)"
      R"("manifest":[{"chunkHashes":["aa"],"path":"Data/x.MPQ","sha256":"aa","size":3},)"
      R"({"chunkHashes":[],"path":"Wow.exe","sha256":"bb","size":4}],)"
      R"("ptr_subfolder":null,"ptr_version":null,"variant":"live"})");

  // A new process reads the file back.
  auto again = fresh_stores();
  auto rows = load_pending_downloads(again);
  ASSERT_TRUE(rows.ok());
  // The store lists its keys in byte order: "12" before "3".
  EXPECT_EQ(*rows, (std::vector<PendingDownload>{ptr, sample_row(3)}));
}

TEST_F(PendingStore, MalformedRowsAreSkippedWithTheReadersMessage) {
  // The broken rows, apart from the bare string under "5", are copies of this good one with a
  // single fault, so each warning below has one possible cause.
  const Json good = pending_download_to_json(sample_row(1));
  Json bad_variant = good;
  bad_variant["game_id"] = 2;
  // Variant names are compared with their case: "live" is the stored form, and "Live" is refused.
  bad_variant["variant"] = "Live";
  Json no_manifest = good;
  no_manifest["game_id"] = 3;
  no_manifest.erase("manifest");
  Json negative_id = good;
  negative_id["game_id"] = -4;
  Json null_variant = good;  // only a missing "variant" takes the default
  null_variant["game_id"] = 6;
  null_variant["variant"] = nullptr;
  Json file = Json::object();
  file["1"] = good;
  file["2"] = bad_variant;
  file["3"] = no_manifest;
  file["4"] = negative_id;
  file["5"] = "not a row";
  file["6"] = null_variant;
  write_file(file.dump());

  // Has to exist before the load, because the warnings are written while the rows are being read.
  log::Capture capture;
  auto stores = fresh_stores();
  auto rows = load_pending_downloads(stores);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].game_id, 1u);

  std::vector<std::string> warnings;
  for (const auto& record : capture.records()) {
    // Filtering on the target keeps log lines from elsewhere out of the list, so that the indexes
    // below hold. The warnings follow the key order of the file: index 0 belongs to row "2" and
    // index 4 to row "6".
    if (record.target == "velkarune_launcher_lib::download::store" &&
        record.level == log::Level::Warn) {
      EXPECT_TRUE(record.fields.empty());
      warnings.push_back(record.message);
    }
  }
  ASSERT_EQ(warnings.size(), 5u);
  EXPECT_NE(warnings[0].find("field `variant`"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[1], "skipping malformed pending-download row: missing field `manifest`");
  EXPECT_NE(warnings[2].find("field `game_id`: invalid value: integer -4"), std::string::npos)
      << warnings[2];
  EXPECT_EQ(warnings[3],
            "skipping malformed pending-download row: invalid type: string \"not a row\", expected "
            "struct PendingDownload");
  EXPECT_EQ(warnings[4],
            "skipping malformed pending-download row: field `variant`: invalid type: null, "
            "expected \"live\" or \"ptr\"");
}

// A row's stored text with one piece of it replaced, to give a key twice.
std::string row_text(std::uint32_t game_id, std::string_view from = {}, std::string_view to = {}) {
  // Works on text because a Json object holds one value per key and so cannot express a key given
  // twice.
  std::string text = dump_sorted(pending_download_to_json(sample_row(game_id)));
  // Without a piece to replace the row is returned as it is; searching for an empty string would
  // match at position 0 and insert the new text there.
  if (!from.empty()) {
    const auto at = text.find(from);
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(PendingStore, ARowThatGivesAKeyTwiceIsSkippedAndKeptAsItStood) {
  struct Case {
    std::uint32_t game_id;
    std::string text;
    const char* message;  // none: the row loads
  };
  // A known key given twice spoils the row at any depth tried here: at the top (2, and 3 even with
  // equal values), in the second manifest entry (4, hence element 1), and inside a row in array
  // form (5). Rows 6 and 7 repeat keys the reader does not know, and those repeats do no harm.
  const Case cases[] = {
      {2, row_text(2, R"("variant":"live")", R"("variant":"live","variant":"ptr")"),
       "duplicate field `variant`"},
      {3, row_text(3, R"("game_id":3)", R"("game_id":3,"game_id":3)"), "duplicate field `game_id`"},
      {4, row_text(4, R"("size":4})", R"("size":4,"size":5})"),
       "field `manifest`: element 1: duplicate field `size`"},
      {5, R"([5,"/g","deDE","Wow.exe",["u"],[{"path":"a","path":"b","sha256":"aa","size":1}]])",
       "field `manifest`: element 0: duplicate field `path`"},
      {6, row_text(6, R"("game_id":6)", R"("game_id":6,"note":1,"note":2)"), nullptr},
      {7, row_text(7, R"("size":3)", R"("size":3,"x":1,"x":2)"), nullptr},
  };
  // The file is joined from strings for the same reason: building it as Json would drop the
  // duplicates before the store saw them.
  std::string file = "{\"1\":" + row_text(1);
  for (const auto& c : cases) file += ",\"" + std::to_string(c.game_id) + "\":" + c.text;
  write_file(file + "}");

  log::Capture capture;
  auto stores = fresh_stores();
  auto rows = load_pending_downloads(stores);
  ASSERT_TRUE(rows.ok());
  std::vector<std::uint32_t> loaded;
  for (const auto& row : *rows) loaded.push_back(row.game_id);
  EXPECT_EQ(loaded, (std::vector<std::uint32_t>{1, 6, 7}));
  for (const auto& c : cases) {
    if (!c.message) continue;
    EXPECT_TRUE(capture.contains(
        log::Level::Warn, std::string("skipping malformed pending-download row: ") + c.message))
        << c.message;
  }

  // The count of a running download is stored beside them; they stay as they stood.
  ASSERT_TRUE(update_completed(stores, 2, 10).ok());
  // The update still answers ok for a row it cannot read; the warning is the one sign that the
  // count was not stored.
  EXPECT_TRUE(capture.contains(
      log::Level::Warn,
      "update_completed: malformed pending row for game 2: duplicate field `variant`"));
  // Row 1 is good, so this update does save the file. The search below then shows that the bad
  // rows pass through that save character for character, duplicates included.
  ASSERT_TRUE(update_completed(stores, 1, 10).ok());
  const auto text = testing::read_text(dir_ / "downloads.json");
  for (const auto& c : cases) {
    if (!c.message) continue;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.text;
  }
  auto again = fresh_stores();
  rows = load_pending_downloads(again);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 3u);
  // Row 1 comes first because its key "1" sorts before "6" and "7", and it carries the count
  // stored above.
  EXPECT_EQ(rows->front().last_completed_bytes, 10u);
}

TEST_F(PendingStore, OptionalKeysTakeTheirDefaults) {
  // Equality with sample_row works as the check because that helper never sets these four fields.
  // The keys have to be missing: a null variant is an error, as the malformed rows show.
  Json row = pending_download_to_json(sample_row(7));
  for (const char* key : {"last_completed_bytes", "variant", "ptr_subfolder", "ptr_version"})
    row.erase(key);
  auto read = pending_download_from_json(row);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, sample_row(7));
}

TEST_F(PendingStore, ArrayFormEndsAfterTheManifestAtTheEarliest) {
  const Json manifest = manifest_to_json(sample_row(1).manifest);
  // The array form lists the fields in their struct order, not in byte order: game id, path,
  // language, executable, addresses, manifest. The four that follow have defaults, so six elements
  // are the fewest that make a row.
  Json six = Json::array({9, "/g", "deDE", "Wow.exe", Json::array({"u"}), manifest});
  auto read = pending_download_from_json(six);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->game_id, 9u);
  EXPECT_EQ(read->variant, game::GameVariant::Live);

  Json ten = six;
  // Fills the remaining places in order: completed bytes, variant, PTR subfolder, PTR version. The
  // null in the last place reads as an empty optional.
  for (Json value : {Json(11), Json("ptr"), Json("_ptr_"), Json(nullptr)}) ten.push_back(value);
  read = pending_download_from_json(ten);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->last_completed_bytes, 11u);
  EXPECT_EQ(read->variant, game::GameVariant::Ptr);
  EXPECT_EQ(read->ptr_subfolder, "_ptr_");
  EXPECT_EQ(read->ptr_version, std::nullopt);

  // One element short of the minimum, with the manifest at index 5 gone, and below it one beyond
  // the maximum of ten. Both messages name the actual length but speak of 10 elements, even for
  // the short one.
  Json five = six;
  five.erase(5);
  Json eleven = ten;
  eleven.push_back(0);
  for (const Json& wrong : {five, eleven}) {
    auto refused = pending_download_from_json(wrong);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "invalid length " + std::to_string(wrong.size()) +
                                   ", expected struct PendingDownload with 10 elements");
  }
}

TEST_F(PendingStore, UpdateCompletedChangesOnlyAnExistingRow) {
  ASSERT_TRUE(put_pending_download(stores_, sample_row(3)).ok());
  ASSERT_TRUE(update_completed(stores_, 3, 4096).ok());
  ASSERT_TRUE(update_completed(stores_, 8, 1).ok());  // no row: nothing recreated

  auto stores = fresh_stores();
  auto rows = load_pending_downloads(stores);
  ASSERT_TRUE(rows.ok());
  auto expected = sample_row(3);
  expected.last_completed_bytes = 4096;
  // Comparing the whole list shows both halves at once: row 3 differs in its count alone, and the
  // update for game 8 left no row behind.
  EXPECT_EQ(*rows, std::vector<PendingDownload>{expected});
}

TEST_F(PendingStore, UpdateCompletedLeavesAMalformedRowAlone) {
  write_file(R"({"6":{"game_id":6}})");
  auto stores = fresh_stores();
  log::Capture capture;
  ASSERT_TRUE(update_completed(stores, 6, 10).ok());
  // Several fields are missing here, but the reader names install_path, the next one in struct
  // order; in byte order base_urls would have come first.
  EXPECT_TRUE(capture.contains(
      log::Level::Warn,
      "update_completed: malformed pending row for game 6: missing field `install_path`"));
  // Compared as text, so that even a rewrite with the same meaning but added default fields would
  // fail.
  EXPECT_EQ(testing::read_text(dir_ / "downloads.json"), R"({"6":{"game_id":6}})");
}

TEST_F(PendingStore, RemoveWithoutARowSucceeds) {
  ASSERT_TRUE(put_pending_download(stores_, sample_row(3)).ok());
  // Removing a game that has no row is a success, so a caller need not look first.
  ASSERT_TRUE(remove_pending_download(stores_, 5).ok());
  ASSERT_TRUE(remove_pending_download(stores_, 3).ok());
  auto stores = fresh_stores();
  auto rows = load_pending_downloads(stores);
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
}

TEST_F(PendingStore, TakeFindsTheGameAnywhereInTheList) {
  // The wanted row stands last here and first in the next line, so a search that looked at one end
  // alone would fail one of the two.
  EXPECT_EQ(take_pending_for_game({sample_row(2), sample_row(5)}, 5)->game_id, 5u);
  EXPECT_EQ(take_pending_for_game({sample_row(2), sample_row(5)}, 2)->game_id, 2u);
  EXPECT_EQ(take_pending_for_game({sample_row(2)}, 9), std::nullopt);
}

TEST(PendingStoreErrors, EveryOperationNamesTheStoreItCouldNotOpen) {
  // Without a data folder the registry has nowhere to open a store, which makes the four
  // operations below fail at the same step.
  StoreRegistry nowhere(std::nullopt);
  auto expect_open_error = [](const EngineError& error) {
    EXPECT_EQ(error.kind(), EngineError::Kind::Storage);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the cause that follows the prefix is left open.
    EXPECT_EQ(error.text().rfind("open pending-downloads: ", 0), 0u) << error.text();
  };
  expect_open_error(load_pending_downloads(nowhere).error());
  expect_open_error(put_pending_download(nowhere, sample_row(1)).error());
  expect_open_error(remove_pending_download(nowhere, 1).error());
  expect_open_error(update_completed(nowhere, 1, 1).error());
}

TEST(PendingStoreErrors, AFailedSaveIsReported) {
  TempDir dir;
  std::filesystem::create_directory(dir / "data");
  StoreRegistry stores(dir / "data");
  // The load opens the store while the folder still exists. Without it the put below would be the
  // first to open the store, and the test would no longer show a failure of the save alone.
  ASSERT_TRUE(load_pending_downloads(stores).ok());
  // The data folder gives way to a file after the store was opened: the save cannot write.
  std::filesystem::remove_all(dir / "data");
  testing::write_text(dir / "data", "");
  auto saved = put_pending_download(stores, sample_row(1));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), EngineError::Kind::Storage);
  EXPECT_EQ(saved.error().text().rfind("save pending-downloads: ", 0), 0u) << saved.error().text();
}

}  // namespace
}  // namespace velkarune::download
