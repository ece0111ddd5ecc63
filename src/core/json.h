#pragma once
// JSON conventions of the launcher: replies and event payloads keep their field order
// (OrderedJson); store files, generic objects and request bodies are written with their keys in
// ascending byte order (Json, whose objects are sorted maps).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velkarune {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Reads a JSON text; the error is the reader's own description.
Result<Json, std::string> parse_json(std::string_view text);
// As parse_json, but an object that names one key twice is refused.
Result<Json, std::string> parse_json_strict(std::string_view text);

// A key that one object of a JSON text names more than once: the object's place (the members and
// element indexes that lead to it from the outermost value, none for that value itself) and the
// key.
struct RepeatedKey {
  std::vector<std::string> object;
  std::string key;
  bool operator==(const RepeatedKey&) const = default;
};
using RepeatedKeys = std::vector<RepeatedKey>;

// A JSON text read as parse_json reads it (the last of a repeated key wins), with every key that
// an object names again, in the order met.
struct JsonWithRepeats {
  Json value;
  RepeatedKeys repeated;
};
Result<JsonWithRepeats, std::string> parse_json_noting_repeats(std::string_view text);

// What a reading of an outside message noted instead of refusing the whole text: every key that
// an object names again, and the place of every number beyond the range of a double (read as
// null).
struct JsonFaults {
  RepeatedKeys repeated;
  std::vector<std::vector<std::string>> out_of_range;

  bool empty() const { return repeated.empty() && out_of_range.empty(); }
  // The faults inside the value of a member of the outermost object, placed from that value. A
  // repeat of the member's own key is the outer object's, not the value's.
  JsonFaults within(std::string_view member) const;
};

struct MessageJson {
  Json value;
  JsonFaults faults;
};

// Reads a message from outside the launcher (a page's call, a harness request) so that it can
// still be answered. A lone surrogate escape ("\ud800": JSON.stringify writes one for a text cut
// inside an emoji) is read as U+FFFD, as the web platform itself encodes one; a number beyond the
// range of a double (1e400) and a repeated key are noted in faults for the caller to refuse by
// name. Only a text that is no JSON at all fails, with the reader's description (without the
// library's exception tag).
Result<MessageJson, std::string> parse_json_message(std::string_view text);

// Whether repeated holds key in the object at that place.
bool names_twice(const RepeatedKeys& repeated, const std::vector<std::string>& object,
                 std::string_view key);

// The text of every member value of an object text, as it stands (of a repeated key, the last);
// none when the text is no object. The text must be one that parse_json accepts.
std::optional<std::map<std::string, std::string_view>> object_member_texts(std::string_view text);
Result<OrderedJson, std::string> parse_ordered_json(std::string_view text);

// Compact text with sorted keys; never throws (invalid UTF-8 is replaced).
std::string dump_sorted(const Json& value);
std::string dump_ordered(const OrderedJson& value);

// The member of an object, or null when the value is no object or has no such member.
const Json* find_member(const Json& object, std::string_view key);

}  // namespace velkarune
