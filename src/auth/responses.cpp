/*
 * Decodes the results of two account methods into typed records. Each decoder first insists on an
 * object, then reads its members one after another and returns the first failure, so a record
 * comes out only when every member it reads is acceptable. The member helpers share one rule: an
 * absent member gives zero or an empty string, and an unsuitable one gives an error that names the
 * key.
 */
#include "auth/responses.h"

#include <limits>
#include <optional>

#include <fmt/format.h>

namespace velkarune::auth {

namespace {

// The member, or null when the result is not an object or lacks it.
Result<std::uint32_t> u32_member(const Json& object, const char* key) {
  const Json* value = find_member(object, key);
  if (!value) return std::uint32_t{0};
  // 4294967295 is accepted, while 4294967296, -1 and 1.0 fall through to the error; the range test
  // has to come before the narrowing cast, which would otherwise turn 4294967296 into 0.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  }
  return internal_error_from_json(
      fmt::format("invalid value for `{}`: {}, expected u32", key, value->dump()));
}

Result<std::int64_t> i64_member(const Json& object, const char* key) {
  const Json* value = find_member(object, key);
  if (!value) return std::int64_t{0};
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  // Negative numbers such as -1 are read here. Unsigned ones must be excluded: 9223372036854775808
  // has just failed the range test but still counts as an integer, and would otherwise come out
  // negative.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  return internal_error_from_json(
      fmt::format("invalid value for `{}`: {}, expected i64", key, value->dump()));
}

Result<std::string> string_member(const Json& object, const char* key) {
  const Json* value = find_member(object, key);
  if (!value) return std::string();
  if (value->is_string()) return value->get<std::string>();
  // Reports the value's type and not the value, unlike the number helpers, so the content of a
  // wrongly typed Token stays out of the error text.
  return internal_error_from_json(
      fmt::format("invalid type for `{}`: {}, expected a string", key, value->type_name()));
}

Result<void> require_object(const Json& result, const char* record) {
  if (result.is_object()) return {};
  return internal_error_from_json(
      fmt::format("invalid type: {}, expected struct {}", result.type_name(), record));
}

}  // namespace

Result<AuthResponse> decode_auth_response(const Json& result) {
  if (auto shape = require_object(result, "AuthResponse"); !shape) return std::move(shape).error();
  auto token = string_member(result, "Token");
  if (!token) return std::move(token).error();
  auto flags = u32_member(result, "ServiceFlags");
  if (!flags) return std::move(flags).error();
  return AuthResponse{std::move(*token), *flags};
}

Result<TokenInfoResponse> decode_token_info(const Json& result) {
  // A null or an array is refused here, before the members are read, rather than passing for a
  // record of defaults.
  if (auto shape = require_object(result, "TokenInfoResponse"); !shape)
    return std::move(shape).error();
  auto flags = u32_member(result, "ServiceFlags");
  if (!flags) return std::move(flags).error();
  auto time_left = i64_member(result, "TimeLeft");
  if (!time_left) return std::move(time_left).error();
  return TokenInfoResponse{*flags, *time_left};
}

}  // namespace velkarune::auth
