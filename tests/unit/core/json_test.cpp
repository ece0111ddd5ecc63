#include "core/json.h"

#include <gtest/gtest.h>

namespace velkarune {
namespace {

TEST(Json, SortedOutputOrdersKeysByByte) {
  Json value = {{"b", 1}, {"B", 2}, {"a", {{"z", 1}, {"_", 2}}}};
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
  const Case cases[] = {
      {R"({"a":1,"b":{"a":2}})", {}},
      {R"({"a":1,"a":2,"a":3})", {{Place{}, "a"}, {Place{}, "a"}}},
      {R"({"7":{"x":1,"ptr":{"e":"a","e":"b"},"x":2}})", {{Place{"7", "ptr"}, "e"}, {Place{"7"}, "x"}}},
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
  EXPECT_EQ(parse_json_strict(R"({"x":{"b":1,"b":2},"a":1,"a":2})").error(), "duplicate key `b`");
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
  Json value = std::string("a\xff");
  EXPECT_EQ(dump_sorted(value), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace velkarune
