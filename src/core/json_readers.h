#pragma once
// Readers of JSON values by the rules that the command arguments and the store files share. A
// reader gives the value or the reason it was refused, worded "invalid type: {found}, expected
// {what}" or "invalid value: {found}, expected {what}"; an element or a field puts its place in
// front ("element 1: ...", "field `size`: ...").

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/result.h"

namespace velkarune::json_readers {

// A refusal reason (a type of its own, so a reader of text can still tell value from reason).
struct Reason {
  std::string text;
  Reason in(std::string_view place) && { return Reason{fmt::format("{}: {}", place, text)}; }
};

// How reasons show a JSON value: string "7", integer -1, floating point 2.0, boolean true, null,
// an array, an object.
std::string describe_json(const Json& value);

Reason invalid_type(const Json& found, std::string_view expected);
Reason field_reason(std::string_view field, Reason reason);

Result<std::string, Reason> read_text(const Json& value);
// Only JSON integers (never a number written with a fraction or an exponent) in range.
Result<std::uint32_t, Reason> read_u32(const Json& value);
Result<std::uint64_t, Reason> read_u64(const Json& value);
Result<bool, Reason> read_boolean(const Json& value);
// A game variant: "live" or "ptr".
Result<std::string, Reason> read_variant(const Json& value);
Result<std::vector<std::string>, Reason> read_texts(const Json& value);

// Reads an array whose every element goes through read_element; the reason names the element.
template <class ReadElement>
Result<Json, Reason> read_array_of(const Json& value, std::string_view what,
                                   ReadElement read_element) {
  if (!value.is_array()) return Failure{invalid_type(value, fmt::format("an array of {}", what))};
  Json out = Json::array();
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto element = read_element(value[i]);
    if (!element) return Failure{std::move(element).error().in(fmt::format("element {}", i))};
    out.push_back(std::move(element).value());
  }
  return out;
}

// Reads a required member of a record object with a reader for its type.
template <class Read>
auto read_field(const Json& object, std::string_view field, Read read)
    -> Result<typename std::invoke_result_t<Read, const Json&>::value_type, Reason> {
  auto it = object.find(field);
  if (it == object.end()) return Failure{Reason{fmt::format("missing field `{}`", field)}};
  auto value = read(*it);
  if (!value) return Failure{field_reason(field, std::move(value).error())};
  return std::move(value).value();
}

// Drops the reason's type at a public edge whose value is no text.
template <class T>
Result<T, std::string> plain(Result<T, Reason> result) {
  if (!result) return Failure{std::move(result).error().text};
  return std::move(result).value();
}

}  // namespace velkarune::json_readers
