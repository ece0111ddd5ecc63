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

TEST(Json, InvalidUtf8IsReplacedOnOutput) {
  Json value = std::string("a\xff");
  EXPECT_EQ(dump_sorted(value), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace velkarune
