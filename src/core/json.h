#pragma once
// JSON conventions of the launcher: replies and event payloads keep their field order
// (OrderedJson); store files, generic objects and request bodies are written with their keys in
// ascending byte order (Json, whose objects are sorted maps).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velkarune {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Reads a JSON text; the error is the reader's own description.
Result<Json, std::string> parse_json(std::string_view text);
// As parse_json, but an object that names one key twice is refused.
Result<Json, std::string> parse_json_strict(std::string_view text);
Result<OrderedJson, std::string> parse_ordered_json(std::string_view text);

// Compact text with sorted keys; never throws (invalid UTF-8 is replaced).
std::string dump_sorted(const Json& value);
std::string dump_ordered(const OrderedJson& value);

// Converts between the two forms; an ordered object converted to Json becomes sorted.
Json to_sorted(const OrderedJson& value);
OrderedJson to_ordered(const Json& value);

// The member of an object, or null when the value is no object or has no such member.
const Json* find_member(const Json& object, std::string_view key);

}  // namespace velkarune
