/*
 * Follows a command argument from JSON to a typed value or a refusal. read_argument looks up the
 * key and converts the member by the rules of its kind; refuse_argument then judges the content of
 * the value it returned, and fault_refusal reports faults the parser noted in the text itself.
 * Manifests and import plans are records, read through the functions that kFormats holds for their
 * kind. The tests compare whole messages, so a change of wording, prefix or quoting shows up here.
 * They share constants only and need no order.
 */
#include "ipc/arg_readers.h"

#include <optional>

#include <gtest/gtest.h>

#include "core/input_rules.h"

#include "download/manifest_argument_internal.h"
#include "download/manifest_internal.h"
#include "migration/import_plan_internal.h"

namespace velkarune::ipc {
namespace {

// The expected messages spell this name out instead of building it from the constant, so both have
// to change together.
constexpr std::string_view kCommand = "some_command";

// The record formats as their modules register them with the dispatcher.
const RecordFormats kFormats{
    {ArgKind::Manifest, {download::read_manifest, download::manifest_fields}},
    {ArgKind::ImportPlans, {migration::read_import_plans, migration::import_plan_fields}}};

// One row of the table below. The members after accepted have defaults, so an accepted row can
// stop early, and a refused row passes {} for the value to reach the reason.
struct Case {
  // This is also the suffix of the generated test's name, so it must be unique in its table and
  // hold only letters, digits and underscores, as GoogleTest requires.
  const char* name;
  ArgKind kind;
  // An absent key and a JSON null are different inputs: std::nullopt leaves the key out,
  // Json(nullptr) stores a null. Required kinds refuse both, with different messages; optional
  // kinds accept both.
  std::optional<Json> member;  // none: the key is absent
  bool accepted;
  // An accepted row that names no value expects the empty one. That is what an optional kind gives
  // for an absent or null member, as in optional_u32_absent.
  ArgValue value = std::monostate{};  // when accepted
  const char* reason = "";            // when refused: the full reason after the command prefix
};

// Wraps a row's member in an argument object under the name key, the same name the InputSpec in
// the test asks for.
Json object_with(const std::optional<Json>& member) {
  Json args = Json::object();
  args["other"] = 1;  // an unknown member is ignored
  if (member) args["key"] = *member;
  return args;
}

// Holds no state: the class only ties the Case rows to the test body.
class ArgumentKinds : public ::testing::TestWithParam<Case> {};

TEST_P(ArgumentKinds, ReadByTheRulesOfTheirKind) {
  const Case& c = GetParam();
  auto read = read_argument(kCommand, InputSpec{c.kind, "key"}, object_with(c.member), kFormats);
  // An assertion, not an expectation: the lines below take either the value or the error, and only
  // one of them exists.
  ASSERT_EQ(read.ok(), c.accepted) << (read.ok() ? "accepted" : read.error());
  if (c.accepted) {
    // Compares the type held as well as the value, so a number 0 would not pass for false.
    EXPECT_EQ(*read, c.value);
  } else {
    // The prefix is the same for every refusal, so a row gives only what follows it. A missing key
    // therefore names the command twice, once in the prefix and once in its reason.
    EXPECT_EQ(read.error(),
              std::string("invalid args `key` for command `some_command`: ") + c.reason);
  }
}

// The doubled word is no slip: the first key belongs to the sentence, the second is the name of
// the argument.
const char* const kMissing = "command some_command missing required key key";

// Invalid type means the wrong sort of JSON value, invalid value a whole number out of range. So
// 4294967295 passes as U32, while 4294967296 and -1 are invalid values. 2.0 and 1e3 are invalid
// types although they are whole, because they are written as floating point; the second is quoted
// as 1000.0. Nothing is converted: the string "7" is no number, 1 is no boolean, and LIVE is not
// live. Elements count from 0, so the bad number in the list of "a" and 2 is element 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentKinds,
    ::testing::Values(
        Case{"text", ArgKind::Text, Json("a"), true, std::string("a")},
        Case{"text_empty", ArgKind::Text, Json(""), true, std::string("")},
        Case{"text_absent", ArgKind::Text, std::nullopt, false, {}, kMissing},
        Case{"text_null",
             ArgKind::Text,
             Json(nullptr),
             false,
             {},
             "invalid type: null, expected a string"},
        Case{"text_number",
             ArgKind::Text,
             Json(7),
             false,
             {},
             "invalid type: integer 7, expected a string"},

        Case{"u32_zero", ArgKind::U32, Json(0), true, std::uint32_t{0}},
        Case{"u32_max", ArgKind::U32, Json(4294967295u), true, std::uint32_t{4294967295u}},
        Case{"u32_above",
             ArgKind::U32,
             Json(4294967296ull),
             false,
             {},
             "invalid value: integer 4294967296, expected an unsigned 32-bit integer"},
        Case{"u32_negative",
             ArgKind::U32,
             Json(-1),
             false,
             {},
             "invalid value: integer -1, expected an unsigned 32-bit integer"},
        Case{"u32_whole_fraction",
             ArgKind::U32,
             Json::parse("2.0"),
             false,
             {},
             "invalid type: floating point 2.0, expected an unsigned 32-bit integer"},
        Case{"u32_exponent",
             ArgKind::U32,
             Json::parse("1e3"),
             false,
             {},
             "invalid type: floating point 1000.0, expected an unsigned 32-bit integer"},
        Case{"u32_string",
             ArgKind::U32,
             Json("7"),
             false,
             {},
             "invalid type: string \"7\", expected an unsigned 32-bit integer"},
        Case{"u32_bool",
             ArgKind::U32,
             Json(true),
             false,
             {},
             "invalid type: boolean true, expected an unsigned 32-bit integer"},
        Case{"u32_absent", ArgKind::U32, std::nullopt, false, {}, kMissing},
        Case{"u32_null",
             ArgKind::U32,
             Json(nullptr),
             false,
             {},
             "invalid type: null, expected an unsigned 32-bit integer"},

        Case{"boolean", ArgKind::Boolean, Json(false), true, false},
        Case{"boolean_absent", ArgKind::Boolean, std::nullopt, false, {}, kMissing},
        Case{"boolean_null",
             ArgKind::Boolean,
             Json(nullptr),
             false,
             {},
             "invalid type: null, expected a boolean"},
        Case{"boolean_number",
             ArgKind::Boolean,
             Json(1),
             false,
             {},
             "invalid type: integer 1, expected a boolean"},

        Case{"optional_text", ArgKind::OptionalText, Json("x"), true, std::string("x")},
        Case{"optional_text_absent", ArgKind::OptionalText, std::nullopt, true},
        Case{"optional_text_null", ArgKind::OptionalText, Json(nullptr), true},
        Case{"optional_text_number",
             ArgKind::OptionalText,
             Json(1),
             false,
             {},
             "invalid type: integer 1, expected a string"},

        Case{"optional_u32", ArgKind::OptionalU32, Json(5), true, std::uint32_t{5}},
        Case{"optional_u32_absent", ArgKind::OptionalU32, std::nullopt, true},
        Case{"optional_u32_null", ArgKind::OptionalU32, Json(nullptr), true},
        Case{"optional_u32_negative",
             ArgKind::OptionalU32,
             Json(-1),
             false,
             {},
             "invalid value: integer -1, expected an unsigned 32-bit integer"},

        Case{"optional_boolean", ArgKind::OptionalBoolean, Json(true), true, true},
        Case{"optional_boolean_absent", ArgKind::OptionalBoolean, std::nullopt, true},
        Case{"optional_boolean_null", ArgKind::OptionalBoolean, Json(nullptr), true},
        Case{"optional_boolean_text",
             ArgKind::OptionalBoolean,
             Json("true"),
             false,
             {},
             "invalid type: string \"true\", expected a boolean"},

        Case{"variant_live", ArgKind::OptionalVariant, Json("live"), true, std::string("live")},
        Case{"variant_ptr", ArgKind::OptionalVariant, Json("ptr"), true, std::string("ptr")},
        Case{"variant_capitals",
             ArgKind::OptionalVariant,
             Json("LIVE"),
             false,
             {},
             "unknown variant \"LIVE\", expected \"live\" or \"ptr\""},
        Case{"variant_null", ArgKind::OptionalVariant, Json(nullptr), true},
        Case{"variant_absent", ArgKind::OptionalVariant, std::nullopt, true},
        Case{"variant_number",
             ArgKind::OptionalVariant,
             Json(0),
             false,
             {},
             "invalid type: integer 0, expected \"live\" or \"ptr\""},

        Case{"texts", ArgKind::Texts, Json{"enUS", "frFR"}, true,
             std::vector<std::string>{"enUS", "frFR"}},
        Case{"texts_empty", ArgKind::Texts, Json::array(), true, std::vector<std::string>{}},
        Case{"texts_absent", ArgKind::Texts, std::nullopt, false, {}, kMissing},
        Case{"texts_null",
             ArgKind::Texts,
             Json(nullptr),
             false,
             {},
             "invalid type: null, expected an array of strings"},
        Case{"texts_element",
             ArgKind::Texts,
             Json{"a", 2},
             false,
             {},
             "element 1: invalid type: integer 2, expected a string"},

        Case{"manifest_absent", ArgKind::Manifest, std::nullopt, false, {}, kMissing},
        Case{"manifest_null",
             ArgKind::Manifest,
             Json(nullptr),
             false,
             {},
             "invalid type: null, expected an array of ManifestEntry"},
        Case{"plans_absent", ArgKind::ImportPlans, std::nullopt, false, {}, kMissing},
        Case{"plans_object",
             ArgKind::ImportPlans,
             Json::object(),
             false,
             {},
             "invalid type: an object, expected an array of ImportPlan"}),
    [](const auto& info) { return std::string(info.param.name); });

// A call without arguments may send null in place of an object. A required key is then reported as
// missing, just as with an empty object, and an optional one is accepted.
TEST(ArgumentObject, NullArgumentsCountAsAnEmptyObject) {
  // The record formats are left out here, since a plain number needs none.
  auto read = read_argument(kCommand, InputSpec{ArgKind::U32, "gameId"}, Json(nullptr));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(),
            "invalid args `gameId` for command `some_command`: command some_command missing "
            "required key gameId");
  EXPECT_TRUE(
      read_argument(kCommand, InputSpec{ArgKind::OptionalU32, "gameId"}, Json(nullptr)).ok());
}

// One row for a record reader. Both JSON texts are parsed before they are compared, so their
// spacing does not matter and neither does the order of their members.
struct RecordCase {
  const char* name;
  const char* json;
  const char* result;  // the normalised form, or the reason when it starts with '!'
};

// Taking the reader as a function pointer lets manifest entries and import plans share these
// checks. The helper returns void because the ASSERT macros need that; a failed one leaves only
// this helper, which is the last step of both tests that call it.
void expect_record(Result<Json, std::string> (*reader)(const Json&), const RecordCase& c) {
  auto read = reader(Json::parse(c.json));
  if (c.result[0] == '!') {
    ASSERT_FALSE(read.ok()) << read->dump();
    // Adding 1 skips the exclamation mark, which only marks the row as a refusal and is no part of
    // the message.
    EXPECT_EQ(read.error(), c.result + 1);
  } else {
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, Json::parse(c.result));
  }
}

// A type of its own, although the rows are the same as for import plans, so that each suite gets
// its own table.
class ManifestEntries : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ManifestEntries, AreReadInEitherFormAndNormalised) {
  expect_record(download::read_manifest_entry, GetParam());
}

// An entry is an object or an array in the order path, sha256, size, chunkHashes. The last may be
// left out in either form and becomes an empty list, so an array of three passes although the
// message for a wrong length speaks of 4. Null is not the same as left out and is refused. Unknown
// members such as x are dropped. Size covers the full unsigned 64-bit range, up to
// 18446744073709551615. When several fields are missing the first is named: an object with only a
// size lacks path and sha256, and path is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestEntries,
    ::testing::Values(
        RecordCase{"object", R"({"path":"a/b","sha256":"ff","size":3,"chunkHashes":["ff"],"x":1})",
                   R"({"chunkHashes":["ff"],"path":"a/b","sha256":"ff","size":3})"},
        RecordCase{"object_without_chunks", R"({"path":"a","sha256":"ff","size":0})",
                   R"({"chunkHashes":[],"path":"a","sha256":"ff","size":0})"},
        RecordCase{"large_size", R"({"path":"a","sha256":"ff","size":18446744073709551615})",
                   R"({"chunkHashes":[],"path":"a","sha256":"ff","size":18446744073709551615})"},
        RecordCase{"array_of_three", R"(["a","ff",9])",
                   R"({"chunkHashes":[],"path":"a","sha256":"ff","size":9})"},
        RecordCase{"array_of_four", R"(["a","ff",9,["ee"]])",
                   R"({"chunkHashes":["ee"],"path":"a","sha256":"ff","size":9})"},
        RecordCase{"array_of_two", R"(["a","ff"])",
                   "!invalid length 2, expected struct ManifestEntry with 4 elements"},
        RecordCase{"array_of_five", R"(["a","ff",1,[],1])",
                   "!invalid length 5, expected struct ManifestEntry with 4 elements"},
        RecordCase{"missing_size", R"({"path":"a","sha256":"ff"})", "!missing field `size`"},
        RecordCase{"missing_path_first", R"({"size":1})", "!missing field `path`"},
        RecordCase{"negative_size", R"({"path":"a","sha256":"ff","size":-1})",
                   "!field `size`: invalid value: integer -1, expected an unsigned 64-bit integer"},
        RecordCase{
            "fraction_size", R"({"path":"a","sha256":"ff","size":1.5})",
            "!field `size`: invalid type: floating point 1.5, expected an unsigned 64-bit integer"},
        RecordCase{"null_chunks", R"({"path":"a","sha256":"ff","size":1,"chunkHashes":null})",
                   "!field `chunkHashes`: invalid type: null, expected an array of strings"},
        RecordCase{"number", "5", "!invalid type: integer 5, expected struct ManifestEntry"}),
    [](const auto& info) { return std::string(info.param.name); });

// Separate from ManifestEntries so that each fixture runs only the rows meant for its reader.
class ImportPlans : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ImportPlans, AreReadWithTheirDefault) {
  expect_record(migration::read_import_plan, GetParam());
}

// A plan is read from an object only; an array with the right values is refused, unlike a manifest
// entry. A dataVersion left out becomes 1, but a null one is an error, so the default covers
// absence alone. The gameId 4294967296 is one above the largest 32-bit number and is refused
// instead of wrapping to 0. Refusals inside a record name the field first, then the reason.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportPlans,
    ::testing::Values(
        RecordCase{
            "full",
            R"({"gameId":3,"installPath":"/g","executable":"Wow.exe","language":"enUS","dataVersion":4})",
            R"({"dataVersion":4,"executable":"Wow.exe","gameId":3,"installPath":"/g","language":"enUS"})"},
        RecordCase{
            "default_version",
            R"({"gameId":3,"installPath":"/g","executable":"W","language":"enUS","x":0})",
            R"({"dataVersion":1,"executable":"W","gameId":3,"installPath":"/g","language":"enUS"})"},
        RecordCase{
            "null_version",
            R"({"gameId":3,"installPath":"/g","executable":"W","language":"enUS","dataVersion":null})",
            "!field `dataVersion`: invalid type: null, expected an unsigned 32-bit integer"},
        RecordCase{"game_id_too_large",
                   R"({"gameId":4294967296,"installPath":"/g","executable":"W","language":"e"})",
                   "!field `gameId`: invalid value: integer 4294967296, expected an unsigned "
                   "32-bit integer"},
        RecordCase{"missing_language", R"({"gameId":1,"installPath":"/g","executable":"W"})",
                   "!missing field `language`"},
        RecordCase{"array", R"([1,"/g","W","enUS"])",
                   "!invalid type: an array, expected struct ImportPlan"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestArgument, TheFirstBadElementRefusesTheWholeList) {
  // The two elements use different forms, which one list may mix. Element 0 is complete and
  // element 1 has no size, so the whole argument fails and the good entry is not handed on.
  auto read = read_argument(
      "scan_install_path", InputSpec{ArgKind::Manifest, "manifest"},
      Json::parse(R"({"manifest":[["a","ff",1],{"path":"b","sha256":"ff"}]})"), kFormats);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(
      read.error(),
      "invalid args `manifest` for command `scan_install_path`: element 1: missing field `size`");
}

// Each kind's rule, on the argument itself and on the fields of the records: a refusal is invalid
// input naming the command and the key; texts without a rule may hold anything.
TEST(ArgumentRules, AValueThatBreaksItsKindsRuleIsInvalidInput) {
  // The length is given because a string built from the bare literal would end at the first NUL
  // and become an ordinary path.
  const std::string nul("/games/wow\0/x", 14);
  // Builds a list of one plan, so a row can break a single field while the others stay valid.
  auto plan = [](const std::string& path, const std::string& executable,
                 const std::string& language) {
    // The JSON library turns a braced list into an object when each element is a pair that starts
    // with a string, and the outer call keeps that object inside an array.
    return Json::array({{{"gameId", 1},
                         {"installPath", path},
                         {"executable", executable},
                         {"language", language}}});
  };
  // The quote would close the value in Config.wtf and the line break would start a setting of its
  // own. The expected refusal repeats both characters as they are, without escapes.
  const std::string hostile_language = "enUS\"\nSET portal \"evil.example";
  struct Case {
    const char* name;
    ArgKind kind;
    Json member;
    const char* refusal;  // after "some_command: `key` "; null: accepted
  };
  // An empty text is refused as a Path but accepted as an OptionalPath or a Name, and a Name may
  // be relative. The fields of records follow the same rules: an installPath must be absolute,
  // while a manifest path such as Data/a.MPQ need not be. A refusal inside a record names only the
  // argument, not the element: the NUL in the second manifest entry is reported under key alone.
  const Case cases[] = {
      {"path", ArgKind::Path, Json("/games/wow"), nullptr},
      {"path_nul", ArgKind::Path, Json(nul), "holds a NUL character, which no path may hold"},
      {"path_empty", ArgKind::Path, Json(""), "must be an absolute path, not \"\""},
      {"path_relative", ArgKind::Path, Json("games/wow"),
       "must be an absolute path, not \"games/wow\""},
      {"optional_path_null", ArgKind::OptionalPath, Json(nullptr), nullptr},
      {"optional_path_empty", ArgKind::OptionalPath, Json(""), nullptr},
      {"optional_path_nul", ArgKind::OptionalPath, Json(nul),
       "holds a NUL character, which no path may hold"},
      {"optional_path_relative", ArgKind::OptionalPath, Json("x"),
       "must be an absolute path, not \"x\""},
      {"name", ArgKind::Name, Json("bin/run.sh"), nullptr},
      {"name_empty", ArgKind::Name, Json(""), nullptr},
      {"name_nul", ArgKind::Name, Json(std::string("W\0.exe", 6)),
       "holds a NUL character, which no path may hold"},
      {"subfolder", ArgKind::OptionalSubfolder, Json("_ptr_"), nullptr},
      {"subfolder_null", ArgKind::OptionalSubfolder, Json(nullptr), nullptr},
      {"subfolder_up", ArgKind::OptionalSubfolder, Json("../../../../elsewhere"),
       "must name a folder inside the install folder, not \"../../../../elsewhere\""},
      {"subfolder_absolute", ArgKind::OptionalSubfolder, Json("/tmp"),
       "must name a folder inside the install folder, not \"/tmp\""},
      {"language", ArgKind::Language, Json("ptBR"), nullptr},
      {"language_lines", ArgKind::Language, Json(hostile_language),
       "must be a game language code such as enUS, not \"enUS\"\nSET portal \"evil.example\""},
      {"text", ArgKind::Text, Json(nul), nullptr},
      {"manifest_path", ArgKind::Manifest,
       Json::array({Json::array({"a", "ff", 1}), Json::array({nul, "ff", 1})}),
       "holds a NUL character, which no path may hold"},
      {"manifest_plain", ArgKind::Manifest, Json::array({Json::array({"Data/a.MPQ", "ff", 1})}),
       nullptr},
      {"plan_install_path", ArgKind::ImportPlans, plan(nul, "Wow.exe", "enUS"),
       "holds a NUL character, which no path may hold"},
      {"plan_relative", ArgKind::ImportPlans, plan("g", "Wow.exe", "enUS"),
       "must be an absolute path, not \"g\""},
      {"plan_executable", ArgKind::ImportPlans, plan("/g", std::string("W\0", 2), "enUS"),
       "holds a NUL character, which no path may hold"},
      // One plan's language is that plan's matter (apply_migration), never the whole call's.
      {"plan_language", ArgKind::ImportPlans, plan("/g", "Wow.exe", "en"), nullptr},
      {"plan_language_empty", ArgKind::ImportPlans, plan("/g", "Wow.exe", ""), nullptr},
      {"plan_plain", ArgKind::ImportPlans, plan("/g", "Wow.exe", "enUS"), nullptr},
  };
  for (const Case& c : cases) {
    const InputSpec input{c.kind, "key"};
    auto read = read_argument(kCommand, input, Json{{"key", c.member}}, kFormats);
    // The values here are well formed, so reading must succeed even for rows that are refused: a
    // broken rule is found in the second step, not by the reader.
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    // The formats are passed again because the rules for a manifest or a plan apply to fields
    // inside the records.
    auto refused = refuse_argument(kCommand, input, *read, kFormats);
    if (!c.refusal) {
      EXPECT_FALSE(refused) << c.name << ": " << refused->text();
    } else {
      // The result is an optional, so comparing it directly makes a refusal that did not come a
      // plain mismatch instead of a read through an empty optional.
      EXPECT_EQ(refused, AppError::invalid_input(std::string("some_command: `key` ") + c.refusal))
          << c.name;
    }
  }
}

// A refusal quotes a short prefix of a long value with its length, in the reader's reasons too.
TEST(ArgumentRules, ARefusalQuotesAShortPrefixOfALongValue) {
  // 1 << 20 is 1048576, the length the messages below must state. The text has no leading slash,
  // so as a path it is refused for being relative.
  const std::string huge(1 << 20, 'a');
  // The value is built directly and skips the reader, so this message comes from the path rule
  // alone.
  auto refused = refuse_argument(kCommand, InputSpec{ArgKind::Path, "key"}, ArgValue(huge));
  ASSERT_TRUE(refused);
  // Using kExcerptBytes keeps the test valid if the limit changes. Here the ellipsis and the
  // length stand inside the closing quote; in the reader's message below, the length follows it.
  EXPECT_EQ(refused->text(), "some_command: `key` must be an absolute path, not \"" +
                                 std::string(kExcerptBytes, 'a') + "\u2026 (1048576 bytes)\"");
  auto read = read_argument(kCommand, InputSpec{ArgKind::U32, "key"}, Json{{"key", huge}});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "invalid args `key` for command `some_command`: invalid type: string \"" +
                              std::string(kExcerptBytes, 'a') +
                              "\u2026\" (1048576 bytes), expected an unsigned 32-bit integer");
  // An unknown command's name is shortened in the same way but not quoted.
  EXPECT_EQ(command_not_found_text(huge),
            "Command " + std::string(kExcerptBytes, 'a') + "\u2026 (1048576 bytes) not found");
  // A short name appears whole, with no ellipsis and no length.
  EXPECT_EQ(command_not_found_text("Login"), "Command Login not found");
}

}  // namespace
}  // namespace velkarune::ipc

namespace velkarune::ipc {
namespace {

// A fault of the argument object's text is refused under the member it lies in, with its place
// inside that member; the arguments the command reads come first, in their order.
TEST(ArgumentFaults, AreRefusedUnderTheMemberTheyLieIn) {
  // The arguments are kept as text because a repeated member or a number too large for a double is
  // a fault of the text, which a Json value built in code could not show.
  struct FaultCase {
    const char* args;
    // The names of the command's arguments in the order it reads them, which decides the fault
    // that is reported when there are several.
    std::vector<std::string_view> order;
    const char* refusal;  // none: no refusal
  };
  // The place is spelled from the outside in. In the second row the repeated n lies in the member
  // plans, at element 1, inside the field extra, and is refused even though the plan reader would
  // not ask for extra. With other and gameId both at fault, gameId is reported although other
  // comes first in the text, because the command reads it. When only other is at fault, it is
  // reported after all. A lone surrogate escape, as in the last row, is not a fault.
  const FaultCase cases[] = {
      {R"({"manifest": [{"path": "a", "sha256": "x", "size": 1, "size": 2}]})",
       {"installPath", "manifest"},
       "invalid args `manifest` for command `some_command`: element 0: duplicate field `size`"},
      {R"({"plans": [{"gameId": 1}, {"gameId": 2, "extra": {"n": 1, "n": 2}}]})",
       {"plans"},
       "invalid args `plans` for command `some_command`: element 1: field `extra`: duplicate field "
       "`n`"},
      {R"({"gameId": 1, "gameId": 2})",
       {"gameId"},
       "invalid args `gameId` for command `some_command`: duplicate field `gameId`"},
      {R"({"gameId": 1e400})",
       {"gameId"},
       "invalid args `gameId` for command `some_command`: invalid value: a number out of range, "
       "expected a finite number"},
      // An object member named like an index is a field, not an element.
      {R"({"value": {"0": -1e999}})",
       {"value"},
       "invalid args `value` for command `some_command`: field `0`: invalid value: a number out of "
       "range, expected a "
       "finite number"},
      // The command's own arguments first, then members no argument asks for.
      {R"({"other": 1e400, "gameId": 1, "gameId": 1})",
       {"gameId"},
       "invalid args `gameId` for command `some_command`: duplicate field `gameId`"},
      {R"({"other": [1e400]})",
       {"gameId"},
       "invalid args `other` for command `some_command`: element 0: invalid value: a number out of "
       "range, expected a "
       "finite number"},
      {R"({"gameId": 1, "text": "\ud800"})", {"gameId", "text"}, nullptr},
  };
  for (const FaultCase& c : cases) {
    // Parsing succeeds for the faulty texts too: it returns the value together with the list of
    // faults and leaves the refusal to the next call.
    auto read = parse_json_message(c.args);
    ASSERT_TRUE(read.ok()) << c.args;
    auto refusal = fault_refusal(kCommand, read->value, read->faults, c.order);
    if (!c.refusal) {
      EXPECT_FALSE(refusal) << c.args << ": " << *refusal;
    } else {
      // The word none stands in for a refusal that did not come, so the failure prints as a
      // mismatch of texts.
      EXPECT_EQ(refusal.value_or("none"), c.refusal) << c.args;
    }
  }
}

}  // namespace
}  // namespace velkarune::ipc
