#include "core/json.h"

#include <set>
#include <vector>

namespace velkarune {

namespace {
constexpr auto kReplaceInvalid = nlohmann::json::error_handler_t::replace;
}

Result<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Failure{std::string(e.what())};
  }
}

Result<Json, std::string> parse_json_strict(std::string_view text) {
  // One key set per open object; a repeated key ends the parse.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end: open_objects.pop_back(); break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
          if (duplicate.empty()) duplicate = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text, callback);
    if (!duplicate.empty()) return Failure{"duplicate key `" + duplicate + "`"};
    return value;
  } catch (const Json::exception& e) {
    return Failure{std::string(e.what())};
  }
}

Result<OrderedJson, std::string> parse_ordered_json(std::string_view text) {
  try {
    return OrderedJson::parse(text);
  } catch (const OrderedJson::exception& e) {
    return Failure{std::string(e.what())};
  }
}

std::string dump_sorted(const Json& value) { return value.dump(-1, ' ', false, kReplaceInvalid); }

std::string dump_ordered(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Json to_sorted(const OrderedJson& value) { return Json::parse(dump_ordered(value)); }

OrderedJson to_ordered(const Json& value) { return OrderedJson::parse(dump_sorted(value)); }

const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace velkarune
