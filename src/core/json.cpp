#include "core/json.h"

#include <algorithm>
#include <iterator>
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
  // One key list per open object (objects are small: a list searched in turn is faster than a
  // tree, until it grows long); a repeated key ends the parse.
  struct Keys {
    std::vector<std::string> few;
    std::set<std::string> many;
    bool insert(const std::string& key) {
      constexpr std::size_t kFew = 32;
      if (many.empty()) {
        if (std::find(few.begin(), few.end(), key) != few.end()) return false;
        if (few.size() < kFew) {
          few.push_back(key);
          return true;
        }
        many.insert(std::make_move_iterator(few.begin()), std::make_move_iterator(few.end()));
        few.clear();
      }
      return many.insert(key).second;
    }
  };
  std::vector<Keys> open_objects;
  std::string duplicate;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end: open_objects.pop_back(); break;
      case Json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        if (!open_objects.empty() && !open_objects.back().insert(key) && duplicate.empty()) duplicate = key;
        break;
      }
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
