/*
 * Covers the JSON helpers from output to input. The writers are checked for key order and for
 * bytes that are not UTF-8. The readers differ in what they do with doubtful input: the plain one
 * accepts repeated keys, the strict one refuses them, and the others accept the text but note
 * where the trouble was. The tests give them similar texts so that these differences show.
 */
#include "core/json_internal.h"

#include <gtest/gtest.h>

namespace velkarune {
namespace {

TEST(Json, SortedOutputOrdersKeysByByte) {
  Json value = {{"b", 1}, {"B", 2}, {"a", {{"z", 1}, {"_", 2}}}};
  // In byte order capitals come before the underscore and the underscore before small letters, so
  // B precedes a, and _ precedes z, in the nested object too.
  EXPECT_EQ(dump_sorted(value), R"({"B":2,"a":{"_":2,"z":1},"b":1})");
}

TEST(Json, OrderedOutputKeepsInsertionOrder) {
  OrderedJson value;
  value["code"] = "x";
  value["message"] = "y";
  value["errorId"] = nullptr;
  EXPECT_EQ(dump_ordered(value), R"({"code":"x","message":"y","errorId":null})");
  EXPECT_EQ(dump_sorted(to_sorted(value)), R"({"code":"x","errorId":null,"message":"y"})");
}

TEST(Json, StrictReaderRefusesDuplicateKeysAtAnyDepth) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // A key counts as repeated only within one object. The same key in two array elements or in two
  // sibling objects is accepted.
  const Case cases[] = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":1,"a":2})", false},
      {R"({"x":{"a":1,"a":1}})", false},
      {R"([{"a":1},{"a":2}])", true},
      {R"({"a":{"k":1},"b":{"k":1}})", true},
      {R"({"a":1)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json_strict(c.text).ok(), c.accepted) << c.text;
  }
  EXPECT_TRUE(parse_json(R"({"a":1,"a":2})").ok());
}

TEST(Json, NotingReaderReportsEveryRepeatedKeyWithItsObjectsPlace) {
  using Place = std::vector<std::string>;
  struct Case {
    const char* text;
    RepeatedKeys repeated;
  };
  // Each repeat after the first use is reported, so three a's give two notes. They come in the
  // order in which the reader meets them: the inner "e" is noted before the second "x" of the
  // object around it. Array elements appear in a place by their index, as in "m", "2".
  const Case cases[] = {
      {R"({"a":1,"b":{"a":2}})", {}},
      {R"({"a":1,"a":2,"a":3})", {{Place{}, "a"}, {Place{}, "a"}}},
      {R"({"7":{"x":1,"ptr":{"e":"a","e":"b"},"x":2}})",
       {{Place{"7", "ptr"}, "e"}, {Place{"7"}, "x"}}},
      {R"({"m":[{"p":1},[0,{"q":1}],{"p":1,"p":2}]})", {{Place{"m", "2"}, "p"}}},
      {R"([[1,2],{"s":{},"s":[]}])", {{Place{"1"}, "s"}}},
      {R"({"a/b":{"~":1,"~":2}})", {{Place{"a/b"}, "~"}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_noting_repeats(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed->repeated, c.repeated) << c.text;
    EXPECT_EQ(parsed->value, Json::parse(c.text)) << c.text;  // the last of a repeated key wins
  }
  EXPECT_EQ(parse_json_noting_repeats(R"({"a":)").error(), parse_json(R"({"a":)").error());
  // Both b and a are repeated; the error names b because its repeat comes first in the text.
  EXPECT_EQ(parse_json_strict(R"({"x":{"b":1,"b":2},"a":1,"a":2})").error(), "duplicate key `b`");
}

TEST(Json, MessageReaderMendsLoneSurrogatesAndKeepsPairs) {
  struct Case {
    const char* text;
    const char* value;  // UTF-8
  };
  const Case cases[] = {
      {R"({"m":"a\ud800"})", "a\uFFFD"},            // a high surrogate at the end
      {R"({"m":"\ud800x"})", "\uFFFDx"},            // followed by a plain character
      {R"({"m":"\udc00\ud83d"})", "\uFFFD\uFFFD"},  // a low one first, then a high one cut off
      {R"({"m":"\ud83d\ude00"})", "\U0001F600"},    // a pair stays the emoji
      {R"({"m":"\\ud800"})", "\\ud800"},            // an escaped backslash, no escape
      {R"({"\ud800":"k"})", nullptr},               // in a key as well
  };
  for (const Case& c : cases) {
    auto read = parse_json_message(c.text);
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error();
    EXPECT_TRUE(read->faults.empty()) << c.text;
    if (c.value) {
      EXPECT_EQ(read->value["m"], c.value) << c.text;
    } else {
      EXPECT_EQ(read->value["\uFFFD"], "k") << c.text;
    }
  }
}

TEST(Json, MessageReaderNotesNumbersOutOfRangeAndRepeatsByPlace) {
  // 1e400 and -2E+999 lie beyond the largest double, about 1.8e308, so they are noted by place and
  // read as null. 1.5e308 still fits, 1e-400 becomes zero without a note, and the quoted 1e400 is
  // just a string.
  auto read = parse_json_message(
      R"({"id": 1, "args": {"a": [1, {"b": 1e400}], "c": -2E+999, "big": 1.5e308, "tiny": 1e-400, "s": "1e400"}})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->faults.out_of_range,
            (std::vector<std::vector<std::string>>{{"args", "a", "1", "b"}, {"args", "c"}}));
  EXPECT_TRUE(read->value["args"]["a"][1]["b"].is_null());
  EXPECT_EQ(read->value["args"]["s"], "1e400");
  EXPECT_EQ(read->value["args"]["tiny"], 0.0);
  EXPECT_EQ(read->value["id"], 1);

  auto twice = parse_json_message(
      R"({"id": 1, "args": {"m": [{"size": 1, "size": 2}], "k": 1, "k": 2}, "id": 3})");
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->faults.repeated,
            (RepeatedKeys{{{"args", "m", "0"}, "size"}, {{"args"}, "k"}, {{}, "id"}}));
  // within keeps only the notes below the given member and takes that first step off their places.
  // The repeated id at the top level is therefore left out.
  const JsonFaults args = twice->faults.within("args");
  EXPECT_EQ(args.repeated, (RepeatedKeys{{{"m", "0"}, "size"}, {{}, "k"}}));
  EXPECT_TRUE(read->faults.within("args").out_of_range ==
              (std::vector<std::vector<std::string>>{{"a", "1", "b"}, {"c"}}));
}

TEST(Json, MessageReaderRefusesOnlyTextThatIsNoJsonWithoutTheLibrarysTag) {
  // The last text has a number out of range and also lacks its closing bracket. Tolerating the
  // number must not hide that the text is incomplete.
  for (const char* text : {"not json", R"({"id": 1, "cmd": )", R"({"a": "\u12"})", "[1e400"}) {
    auto read = parse_json_message(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().find("json.exception"), std::string::npos) << read.error();
    EXPECT_NE(read.error().find("column"), std::string::npos) << read.error();
  }
}

TEST(Json, MemberTextsOfAnObjectText) {
  // Brackets and escaped quotes inside strings, a number, an escaped key, and a key given twice.
  const std::string text = R"({ "a" : {"s":"}\"{" , "n":[1,{}]} ,"b":-1.5e3,"c\u0041":"x","b":true
})";
  auto members = object_member_texts(text);
  ASSERT_TRUE(members);
  EXPECT_EQ(*members, (std::map<std::string, std::string_view>{
                          {"a", R"({"s":"}\"{" , "n":[1,{}]})"}, {"b", "true"}, {"cA", R"("x")"}}));
  EXPECT_EQ(object_member_texts(" {}\n"), (std::map<std::string, std::string_view>{}));
  EXPECT_FALSE(object_member_texts("[1]"));
}

TEST(Json, InvalidUtf8IsReplacedOnOutput) {
  // The byte 0xFF never occurs in UTF-8, and the JSON library's default output throws on it. Here
  // it comes out as U+FFFD, the bytes EF BF BD.
  Json value = std::string("a\xff");
  EXPECT_EQ(dump_sorted(value), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace velkarune
