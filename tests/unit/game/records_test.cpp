/*
 * Checks how install records are turned into stored JSON and back, which stored values are
 * accepted, and how the store treats a record it cannot read. Such a record counts as absent for
 * get, list and update, but its text stays in the file until a put replaces it, so a write to
 * another record does not lose it. The tests work on a real file in a temporary folder and often
 * open a second StoreRegistry on it, which stands for a new start of the program and shows what
 * reached the disk.
 */
#include "game/records_internal.h"

#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velkarune::game {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The live fields and those of the PTR part differ wherever both have the same name, such as
// "enUS" and "frFR" or 1700000000 and 5, so a mix-up between the two shows in a comparison.
GameInstall sample() {
  GameInstall install;
  install.install_path = "/games/wotlk";
  install.executable = "Wow.exe";
  install.language = "enUS";
  install.last_played = 1700000000;
  install.data_version = 3;
  install.disable_autologin = true;
  install.extra_args = "-console";
  install.ptr = GamePtrInstall{"WowT.exe", "_ptr_", "3.4.0", 5, "frFR", false, "-x"};
  return install;
}

TEST(Records, StoreLayoutSortedKeysDecimalIdsAndThePtrSubRecord) {
  TempDir dir;
  StoreRegistry stores(dir.path());
  EXPECT_FALSE(get_install_record(stores, 7));
  // Ids 0 and 4294967295 are the two ends of the 32-bit range; both must survive as decimal text
  // keys.
  ASSERT_TRUE(put_install_record(stores, 0, sample()).ok());
  auto plain = sample();
  plain.ptr.reset();
  ASSERT_TRUE(put_install_record(stores, 4294967295u, plain).ok());

  auto file = Json::parse(read_text(dir / "installs.json"));
  EXPECT_EQ(file.size(), 2u);
  EXPECT_EQ(file["4294967295"]["ptr"], nullptr);
  EXPECT_EQ(
      file["0"].dump(),
      R"({"data_version":3,"disable_autologin":true,"executable":"Wow.exe","extra_args":"-console",)"
      R"("install_path":"/games/wotlk","language":"enUS","last_played":1700000000,"ptr":{"disable_autologin":false,)"
      R"("executable":"WowT.exe","extra_args":"-x","language":"frFR","last_played":5,"subfolder":"_ptr_","version":"3.4.0"}})");
  // The file's own text has the keys in that order too.
  const auto text = read_text(dir / "installs.json");
  EXPECT_LT(text.find("\"data_version\""), text.find("\"ptr\""));
  // Reading back must give equal records, both with a PTR part and without one.
  EXPECT_EQ(get_install_record(stores, 0), sample());
  EXPECT_EQ(get_install_record(stores, 4294967295u), plain);

  // The pages' form keeps the field order.
  EXPECT_EQ(
      install_page_json(plain).dump(),
      R"({"install_path":"/games/wotlk","executable":"Wow.exe","language":"enUS","last_played":1700000000,)"
      R"("data_version":3,"disable_autologin":true,"extra_args":"-console","ptr":null})");
  EXPECT_EQ(
      install_page_json(sample())["ptr"].dump(),
      R"({"executable":"WowT.exe","subfolder":"_ptr_","version":"3.4.0","last_played":5,"language":"frFR",)"
      R"("disable_autologin":false,"extra_args":"-x"})");
}

// install_path and language are required, the other fields may be missing. A field that is present
// must have the right type, and null is accepted for "ptr" alone. Numbers must be written as
// integers in range: data_version takes 4294967295 but not 4294967296, and 1.0 and 1e3 are refused
// because of their form. A record may also be an array in field order, with at least the three
// leading values and at most eight; a PTR part needs its first three as well.
TEST(Records, ReadingRulesForStoredValues) {
  struct Case {
    const char* stored;
    bool readable;
  } cases[] = {
      {R"({"install_path": "/g", "language": "enUS"})", true},
      {R"({"install_path": "/g", "language": "enUS", "ptr": null, "foo": 1})", true},
      {R"({"install_path": "/g"})", false},
      {R"({"language": "enUS"})", false},
      {R"({"install_path": "/g", "language": "enUS", "data_version": -1})", false},
      {R"({"install_path": "/g", "language": "enUS", "data_version": 4294967296})", false},
      {R"({"install_path": "/g", "language": "enUS", "data_version": 1.5})", false},
      {R"({"install_path": "/g", "language": "enUS", "data_version": 1.0})", false},
      {R"({"install_path": "/g", "language": "enUS", "data_version": 4294967295})", true},
      {R"({"install_path": "/g", "language": "enUS", "last_played": 18446744073709551615})", true},
      {R"({"install_path": "/g", "language": "enUS", "last_played": 1e3})", false},
      {R"({"install_path": "/g", "language": "enUS", "last_played": "5"})", false},
      {R"({"install_path": "/g", "language": "enUS", "executable": null})", false},
      {R"({"install_path": "/g", "language": "enUS", "disable_autologin": 0})", false},
      {R"({"install_path": "/g", "language": "enUS", "ptr": {}})", false},
      {R"({"install_path": "/g", "language": "enUS", "ptr": ["a.exe", "_ptr_"]})", false},
      {R"({"install_path": "/g", "language": "enUS", "ptr": ["a.exe", "_ptr_", "3.4.0"]})", true},
      {R"({"install_path": "/g", "language": "enUS", "ptr": {"executable": "a", "subfolder": "b", "version": "c", "language": null}})",
       false},
      {R"(["/g", "Wow.exe", "enUS"])", true},
      {R"(["/g", "Wow.exe", "enUS", 1, 2, false, "", null])", true},
      {R"(["/g", "Wow.exe"])", false},
      {R"(["/g", "Wow.exe", "enUS", 1, 2, false, "", null, 9])", false},
      {R"("text")", false},
      {R"(7)", false},
      {R"(null)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_install(Json::parse(c.stored)).has_value(), c.readable) << c.stored;

  auto minimal = read_install(Json::parse(R"({"install_path": "/g", "language": "enUS"})"));
  GameInstall expected;
  expected.install_path = "/g";
  expected.language = "enUS";
  EXPECT_EQ(minimal, expected);
  // Writing fills in what the input left out: two keys were read, eight are stored, "ptr" as null
  // among them.
  EXPECT_EQ(install_store_json(*minimal).size(), 8u);
  // The array form can be nested: the PTR part is an array too, and its missing trailing values
  // take their defaults.
  EXPECT_EQ(read_install(Json::parse(
                R"(["/g", "Wow.exe", "enUS", 1, 2, true, "-a", ["p.exe", "_p_", "1"]])")),
            (GameInstall{"/g", "Wow.exe", "enUS", 1, 2, true, "-a",
                         GamePtrInstall{"p.exe", "_p_", "1"}}));
}

TEST(Records, MalformedRecordIsAbsentUntilReplaced) {
  TempDir dir;
  write_text(
      dir / "installs.json",
      R"({"5": {"install_path": "/g", "data_version": -1}, "6": {"install_path": "/g", "language": "enUS", "foo": 1}})");
  StoreRegistry stores(dir.path());
  EXPECT_FALSE(get_install_record(stores, 5));
  auto updated = update_install_record(stores, 5, [](GameInstall& r) { r.extra_args = "x"; });
  ASSERT_TRUE(updated.ok());
  // Success with an empty result means that there was no readable record to change, which is
  // different from a failed save.
  EXPECT_FALSE(*updated);
  EXPECT_EQ(Json::parse(read_text(dir / "installs.json"))["5"]["data_version"], -1);  // untouched

  ASSERT_TRUE(update_install_record(stores, 6, [](GameInstall& r) { r.extra_args = "x"; }).ok());
  auto six = Json::parse(read_text(dir / "installs.json"))["6"];
  // A readable record is rebuilt from its known fields on each change, so "foo" disappears and
  // exactly the eight known keys remain.
  EXPECT_FALSE(six.contains("foo"));
  EXPECT_EQ(six["extra_args"], "x");
  EXPECT_EQ(six.size(), 8u);
}

// A known key given twice makes the record unreadable even when both values are equal, since
// nothing says which one counts. This holds inside the PTR part as well, whether the record around
// it is an object or an array.
TEST(Records, ARecordThatGivesOneOfItsKeysTwiceIsAbsentUntilReplaced) {
  struct Case {
    const char* stored;
    bool readable;
  } cases[] = {
      {R"({"install_path": "/g", "language": "enUS", "install_path": "/h"})", false},
      {R"({"install_path": "/g", "language": "enUS", "language": "enUS"})", false},
      {R"({"install_path": "/g", "language": "enUS", "data_version": 2, "data_version": 2})",
       false},
      {R"({"install_path": "/g", "language": "enUS", "ptr": {"executable": "a", "subfolder": "b", "version": "c", "version": "d"}})",
       false},
      {R"(["/g", "Wow.exe", "enUS", 1, 2, false, "", {"executable": "a", "executable": "a", "subfolder": "b", "version": "c"}])",
       false},
      // Keys outside the tables are ignored, their content too.
      {R"({"install_path": "/g", "language": "enUS", "foo": 1, "foo": 2})", true},
      {R"({"install_path": "/g", "language": "enUS", "foo": {"executable": 1, "executable": 2}})",
       true},
      {R"({"install_path": "/g", "language": "enUS", "ptr": {"executable": "a", "subfolder": "b", "version": "c", "x": 1, "x": 1}})",
       true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The case is placed as record 5 beside a good record 3, so the listing has two entries when
    // the case is readable and one when it is not.
    write_text(
        dir / "installs.json",
        std::string(R"({"3": {"install_path": "/k", "language": "frFR"}, "5": )") + c.stored + "}");
    StoreRegistry stores(dir.path());
    EXPECT_EQ(get_install_record(stores, 5).has_value(), c.readable) << c.stored;
    auto listed = list_install_records(stores);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->size(), c.readable ? 2u : 1u) << c.stored;
    auto updated = update_install_record(stores, 5, [](GameInstall& r) { r.extra_args = "x"; });
    ASSERT_TRUE(updated.ok());
    EXPECT_EQ(updated->has_value(), c.readable) << c.stored;
    // A readable record was just rewritten by the update above, so the checks on kept text apply
    // to the others.
    if (c.readable) continue;

    // Another record's write keeps it as it stood; so does a new start.
    ASSERT_TRUE(update_install_record(stores, 3, [](GameInstall& r) { r.extra_args = "y"; }).ok());
    // The search is for the exact text, with both copies of the key. Storing the parsed value
    // again would not do, because a JSON object normally keeps one value for a key.
    EXPECT_NE(read_text(dir / "installs.json").find(c.stored), std::string::npos) << c.stored;
    StoreRegistry restarted(dir.path());
    EXPECT_FALSE(get_install_record(restarted, 5)) << c.stored;
    // A put does not need the old content, so it is the way out of the unreadable state.
    ASSERT_TRUE(put_install_record(restarted, 5, sample()).ok());
    EXPECT_EQ(get_install_record(restarted, 5), sample()) << c.stored;
  }
}

// A leading plus sign and leading zeros are accepted, so "7", "+7" and "007" all mean game 7,
// while spaces, a minus sign, trailing letters and values above 4294967295 are not. Writing uses
// the plain decimal form.
TEST(Records, GameIdKeys) {
  struct Case {
    const char* key;
    std::optional<std::uint32_t> id;
  } cases[] = {{"0", 0u},          {"7", 7u}, {"+7", 7u}, {"007", 7u}, {"4294967295", 4294967295u},
               {"4294967296", {}}, {"", {}},  {"+", {}},  {"-1", {}},  {"x", {}},
               {"1x", {}},         {" 1", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_game_id_key(c.key), c.id) << c.key;
  EXPECT_EQ(game_id_key(4294967295u), "4294967295");
}

TEST(Records, ConcurrentChangesOfOneRecordAreAllKept) {
  // A launch storing last-played times while the player edits a setting: neither may lose the
  // other.
  TempDir dir;
  StoreRegistry stores(dir.path());
  GameInstall base;
  base.install_path = "/g";
  base.language = "enUS";
  ASSERT_TRUE(put_install_record(stores, 1, base).ok());
  // Both threads build on the old value, one by adding 1 and the other by appending a letter, so
  // one lost change is enough to miss the expected 40 or the 40 letters. For that, reading,
  // changing and saving a record have to be one step that the other thread cannot enter.
  constexpr int kRounds = 40;
  std::thread launch([&] {
    for (int i = 1; i <= kRounds; ++i)
      (void)update_install_record(stores, 1, [&](GameInstall& r) { r.last_played += 1; });
  });
  std::thread settings([&] {
    for (int i = 1; i <= kRounds; ++i)
      (void)update_install_record(stores, 1, [&](GameInstall& r) { r.extra_args += "a"; });
  });
  launch.join();
  settings.join();
  auto record = get_install_record(stores, 1);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->last_played, static_cast<std::uint64_t>(kRounds));
  EXPECT_EQ(record->extra_args, std::string(kRounds, 'a'));
  // A second registry reads the file anew, which proves that the last state was saved and not just
  // held in memory.
  StoreRegistry reread(dir.path());
  EXPECT_EQ(get_install_record(reread, 1), record);
}

TEST(Records, StoreThatCannotBeOpened) {
  // Without a folder there is no store to open. A get can only say "absent", as it returns no
  // error, while put and list report the failure.
  StoreRegistry stores(std::nullopt);
  EXPECT_FALSE(get_install_record(stores, 1));
  auto put = put_install_record(stores, 1, sample());
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().kind(), AppError::Kind::Storage);
  EXPECT_TRUE(put.error().text().starts_with("open installs store: ")) << put.error().text();
  EXPECT_FALSE(list_install_records(stores).ok());
}

}  // namespace
}  // namespace velkarune::game
