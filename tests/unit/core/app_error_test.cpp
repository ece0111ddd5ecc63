/*
 * Pins the three text forms of an application error: the display line, the JSON object and the
 * debug form. A table runs each kind of error through all of them, and smaller tests cover the
 * conversions from JSON and HTTP failures and the integer range of the error id.
 */
#include "core/app_error_internal.h"

#include <gtest/gtest.h>

namespace velkarune {
namespace {

struct ErrorCase {
  AppError error;
  const char* json;
  const char* debug;
};

TEST(AppError, DisplayJsonAndDebugFormsOfEveryVariant) {
  // Only the api errors carry a number in errorId, negative ones included; the others give an
  // explicit null, so the member is present either way.
  const ErrorCase cases[] = {
      {AppError::network("timed out"),
       R"({"code":"network","message":"network: timed out","errorId":null})",
       R"(Network("timed out"))"},
      {AppError::api(-1, "Unknown error"),
       R"({"code":"api","message":"api error -1: Unknown error","errorId":-1})",
       R"(Api { error_id: -1, error_msg: "Unknown error" })"},
      {AppError::api(3, "need_authenticator_code"),
       R"({"code":"api","message":"api error 3: need_authenticator_code","errorId":3})",
       R"(Api { error_id: 3, error_msg: "need_authenticator_code" })"},
      {AppError::storage("save settings store: disk full"),
       R"({"code":"storage","message":"storage: save settings store: disk full","errorId":null})",
       R"(Storage("save settings store: disk full"))"},
      {AppError::invalid_input("missing_fields"),
       R"({"code":"invalid_input","message":"invalid input: missing_fields","errorId":null})",
       R"(InvalidInput("missing_fields"))"},
      {AppError::not_authenticated(),
       R"({"code":"not_authenticated","message":"not authenticated","errorId":null})",
       "NotAuthenticated"},
      {AppError::internal(""), R"({"code":"internal","message":"internal: ","errorId":null})",
       R"(Internal(""))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_error_to_json(c.error).dump(), c.json);
    // The table has no column for the display form. It is checked against the JSON message, whose
    // text the line above has already pinned.
    EXPECT_EQ(app_error_to_json(c.error)["message"], app_error_display(c.error));
    EXPECT_EQ(app_error_debug(c.error), c.debug);
  }
}

TEST(AppError, GeneralConversions) {
  // The JSON conversion puts "json: " before the text, while the HTTP one passes its text on
  // unchanged.
  EXPECT_EQ(app_error_display(internal_error_from_json("unexpected end of input")),
            "internal: json: unexpected end of input");
  EXPECT_EQ(app_error_display(network_error_from_http("connection refused")),
            "network: connection refused");
}

TEST(AppError, LargeErrorIdsStayIntegers) {
  auto json = app_error_to_json(AppError::api(INT64_MIN, "x"));
  // The type needs its own check: INT64_MIN is -2^63, which a double holds exactly, so comparing
  // the value alone would not reveal a switch to floating point.
  ASSERT_TRUE(json["errorId"].is_number_integer());
  EXPECT_EQ(json["errorId"].get<std::int64_t>(), INT64_MIN);
}

}  // namespace
}  // namespace velkarune
