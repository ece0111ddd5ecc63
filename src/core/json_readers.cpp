/*
 * Turns JSON values into plain C++ values, or into a worded reason that says what was found and
 * what was expected. Each reader checks the JSON type first, then the range or the allowed words
 * where there are such limits. The two integer readers share read_unsigned and pass it their upper
 * limit and wording. Refusals for a wrong type go through invalid_type, which has describe_json
 * word the value. No state is kept between calls.
 */
#include "core/json_readers.h"

#include <limits>

#include "core/input_rules.h"

namespace velkarune::json_readers {
namespace {

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectU32 = "an unsigned 32-bit integer";
constexpr std::string_view kExpectU64 = "an unsigned 64-bit integer";
constexpr std::string_view kExpectBoolean = "a boolean";
constexpr std::string_view kExpectVariant = "\"live\" or \"ptr\"";
constexpr std::string_view kExpectTexts = "an array of strings";

// Declared ahead because read_unsigned calls it before its definition. The two unnamed namespace
// blocks in this file are one namespace, so both places name the same function.
Reason invalid_value(const Json& found, std::string_view expected);

std::string dump_value(const Json& value) {
  // The indent of -1 keeps the text on one line. With the replace handler, bytes that are not
  // valid UTF-8 become replacement characters; the default handler would throw while a refusal is
  // being worded.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::uint64_t, Reason> read_unsigned(const Json& value, std::uint64_t max,
                                            std::string_view expected) {
  // Tested first because is_number_integer is also true for unsigned values. 18446744073709551615
  // read as a signed number would come out as -1 and be refused.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > max) return Failure{invalid_value(value, expected)};
    return number;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // The sign is tested before the cast: -1 would turn into 18446744073709551615 and pass the
    // limit of read_u64.
    if (number < 0 || static_cast<std::uint64_t>(number) > max)
      return Failure{invalid_value(value, expected)};
    return static_cast<std::uint64_t>(number);
  }
  // Floating point numbers end here as well, so 2.0 is refused for its type although its value is
  // whole.
  return Failure{invalid_type(value, expected)};
}

}  // namespace

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean true" : "boolean false";
    case Json::value_t::string: {
      // A page may send a megabyte where a name belongs: the reason quotes a short prefix.
      const auto& text = value.get_ref<const std::string&>();
      const std::size_t shown = excerpt_length(text);
      if (shown == text.size()) return "string " + dump_value(value);
      // The prefix is dumped as a JSON string, which escapes quotes and line breaks in it. The
      // byte count is that of the whole text, not of the prefix.
      return fmt::format("string {} ({} bytes)", dump_value(Json(text.substr(0, shown) + "\u2026")),
                         text.size());
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer " + dump_value(value);
    case Json::value_t::number_float:
      return "floating point " + dump_value(value);
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a binary value";
  }
}

Reason invalid_type(const Json& found, std::string_view expected) {
  return Reason{fmt::format("invalid type: {}, expected {}", describe_json(found), expected)};
}

namespace {

Reason invalid_value(const Json& found, std::string_view expected) {
  return Reason{fmt::format("invalid value: {}, expected {}", describe_json(found), expected)};
}

}  // namespace

Reason field_reason(std::string_view field, Reason reason) {
  // Places stack from the inside out: a reason that already starts with "element 1: " becomes
  // "field `tags`: element 1: ...".
  return std::move(reason).in(fmt::format("field `{}`", field));
}

Result<std::string, Reason> read_text(const Json& value) {
  if (!value.is_string()) return Failure{invalid_type(value, kExpectString)};
  return value.get<std::string>();
}

Result<std::uint32_t, Reason> read_u32(const Json& value) {
  auto number = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), kExpectU32);
  if (!number) return Failure{std::move(number).error()};
  // The cast loses nothing, as read_unsigned has already refused 4294967296 and above.
  return static_cast<std::uint32_t>(*number);
}

Result<std::uint64_t, Reason> read_u64(const Json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), kExpectU64);
}

Result<bool, Reason> read_boolean(const Json& value) {
  if (!value.is_boolean()) return Failure{invalid_type(value, kExpectBoolean)};
  return value.get<bool>();
}

Result<std::string, Reason> read_variant(const Json& value) {
  if (!value.is_string()) return Failure{invalid_type(value, kExpectVariant)};
  const auto& text = value.get_ref<const std::string&>();
  // The match is exact, so "Live" is refused. A wrong word gets its own "unknown variant" wording,
  // while a value that is no string is an invalid type.
  if (text != "live" && text != "ptr") {
    return Failure{
        Reason{fmt::format("unknown variant {}, expected {}", dump_value(value), kExpectVariant)}};
  }
  return text;
}

Result<std::vector<std::string>, Reason> read_texts(const Json& value) {
  if (!value.is_array()) return Failure{invalid_type(value, kExpectTexts)};
  std::vector<std::string> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& element = value[i];
    // The first bad element refuses the whole array. For ["a", 7] the reason is "element 1:
    // invalid type: integer 7, expected a string".
    if (!element.is_string())
      return Failure{invalid_type(element, kExpectString).in(fmt::format("element {}", i))};
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace velkarune::json_readers
