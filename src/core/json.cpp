#include "core/json.h"
#include "core/json_internal.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <vector>

#include <glib.h>

namespace velkarune {

namespace {
constexpr auto kReplaceInvalid = nlohmann::json::error_handler_t::replace;
}  // namespace

Result<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Failure{std::string(e.what())};
  }
}

namespace {

// The keys met so far in one open object (objects are small: a list searched in turn is faster
// than a tree, until it grows long).
class SeenKeys {
 public:
  // False when the key was met before.
  bool insert(const std::string& key) {
    constexpr std::size_t kFew = 32;
    if (many_.empty()) {
      if (std::find(few_.begin(), few_.end(), key) != few_.end()) return false;
      if (few_.size() < kFew) {
        few_.push_back(key);
        return true;
      }
      many_.insert(std::make_move_iterator(few_.begin()), std::make_move_iterator(few_.end()));
      few_.clear();
    }
    return many_.insert(key).second;
  }

 private:
  std::vector<std::string> few_;
  std::set<std::string> many_;
};

// A reader of the library's event interface that builds the value as Json::parse does and hands
// every key that its object names again to on_repeat(place of the object, key). The place is
// made only then, so a text without repeats costs one key list per open object.
template <class OnRepeat>
class KeyWatchingReader {
 public:
  KeyWatchingReader(Json& result, OnRepeat& on_repeat)
      : dom_(result, true), on_repeat_(on_repeat) {}

  bool null() { return element(dom_.null()); }
  bool boolean(bool value) { return element(dom_.boolean(value)); }
  bool number_integer(Json::number_integer_t value) { return element(dom_.number_integer(value)); }
  bool number_unsigned(Json::number_unsigned_t value) {
    return element(dom_.number_unsigned(value));
  }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return element(dom_.number_float(value, text));
  }
  bool string(Json::string_t& value) { return element(dom_.string(value)); }
  bool binary(Json::binary_t& value) { return element(dom_.binary(value)); }
  bool start_object(std::size_t size) {
    open_.push_back(Open{});
    return dom_.start_object(size);
  }
  bool key(Json::string_t& key) {
    Open& object = open_.back();
    object.member = key;
    if (!object.keys.insert(key)) on_repeat_(place_of_innermost(), key);
    return dom_.key(key);
  }
  bool end_object() {
    open_.pop_back();
    return element(dom_.end_object());
  }
  bool start_array(std::size_t size) {
    open_.push_back(Open{.is_array = true});
    return dom_.start_array(size);
  }
  bool end_array() {
    open_.pop_back();
    return element(dom_.end_array());
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  // One open object or array: the keys met and the member being read, or the element's index.
  struct Open {
    bool is_array = false;
    SeenKeys keys;
    std::string member;
    std::size_t index = 0;
  };

  // A value has ended: an open array moves on to its next element.
  bool element(bool result) {
    if (!open_.empty() && open_.back().is_array) ++open_.back().index;
    return result;
  }

  std::vector<std::string> place_of_innermost() const {
    std::vector<std::string> place;
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      place.push_back(open_[i].is_array ? std::to_string(open_[i].index) : open_[i].member);
    }
    return place;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  OnRepeat& on_repeat_;
  std::vector<Open> open_;
};

template <class OnRepeat>
Result<Json, std::string> parse_watching_keys(std::string_view text, OnRepeat on_repeat) {
  try {
    Json value;
    KeyWatchingReader<OnRepeat> reader(value, on_repeat);
    Json::sax_parse(text, &reader);
    return value;
  } catch (const Json::exception& e) {
    return Failure{std::string(e.what())};
  }
}

}  // namespace

Result<Json, std::string> parse_json_strict(std::string_view text) {
  std::string duplicate;
  bool repeated = false;
  auto parsed = parse_watching_keys(text, [&](std::vector<std::string>&&, const std::string& key) {
    if (!repeated) duplicate = key;
    repeated = true;
  });
  if (!parsed) return parsed;
  if (repeated) return Failure{"duplicate key `" + duplicate + "`"};
  return parsed;
}

Result<JsonWithRepeats, std::string> parse_json_noting_repeats(std::string_view text) {
  RepeatedKeys repeated;
  auto parsed =
      parse_watching_keys(text, [&](std::vector<std::string>&& object, const std::string& key) {
        repeated.push_back({std::move(object), key});
      });
  if (!parsed) return Failure{std::move(parsed).error()};
  return JsonWithRepeats{std::move(*parsed), std::move(repeated)};
}

JsonFaults JsonFaults::within(std::string_view member) const {
  JsonFaults inner;
  for (const RepeatedKey& found : repeated) {
    if (found.object.empty() || found.object.front() != member) continue;
    inner.repeated.push_back({{found.object.begin() + 1, found.object.end()}, found.key});
  }
  for (const auto& place : out_of_range) {
    if (place.empty() || place.front() != member) continue;
    inner.out_of_range.emplace_back(place.begin() + 1, place.end());
  }
  return inner;
}

namespace {

// The code unit of a "\uXXXX" escape at pos (the backslash), or none.
std::optional<unsigned> escape_unit(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    if (!g_ascii_isxdigit(text[i])) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(g_ascii_xdigit_value(text[i]));
  }
  return unit;
}

// Rewrites a message text for the library's reader, each change keeping the length so that the
// reader's positions still point into the original: a lone surrogate escape becomes "\ufffd"; a
// number that overflows a double becomes null (padded with blanks), its place noted. A text that
// is no JSON passes through in some form; the reader then refuses it.
class MessageRepair {
 public:
  explicit MessageRepair(std::string_view text) : text_(text) { out_.reserve(text.size()); }

  std::string run(std::vector<std::vector<std::string>>& out_of_range) {
    for (std::size_t pos = 0; pos < text_.size();) {
      const char c = text_[pos];
      if (c == '"') {
        pos = string_at(pos);
      } else if (kDelimiters.find(c) != std::string_view::npos) {
        out_ += c;
        ++pos;
        punctuation(c);
      } else {
        pos = scalar_at(pos, out_of_range);
      }
    }
    return std::move(out_);
  }

 private:
  struct Open {
    bool is_array = false;
    bool expect_key = true;
    std::size_t index = 0;
    std::size_t key_begin = 0, key_end = 0;  // the member's key text (quotes included) in out_
  };

  // What ends a number or a literal; all of it but the quote passes as it stands.
  static constexpr std::string_view kDelimiters = ",:]}{[ \t\r\n";

  void punctuation(char c) {
    switch (c) {
      case '{':
        open_.push_back(Open{});
        break;
      case '[':
        open_.push_back(Open{.is_array = true});
        break;
      case '}':
      case ']':
        if (!open_.empty()) open_.pop_back();
        break;
      case ',':
        if (!open_.empty()) {
          if (open_.back().is_array)
            ++open_.back().index;
          else
            open_.back().expect_key = true;
        }
        break;
      case ':':
        if (!open_.empty()) open_.back().expect_key = false;
        break;
      default:
        break;
    }
  }

  std::size_t string_at(std::size_t pos) {
    const std::size_t begin = out_.size();
    out_ += '"';
    for (++pos; pos < text_.size();) {
      const char c = text_[pos];
      if (c == '"') {
        out_ += c;
        ++pos;
        break;
      }
      if (c != '\\' || pos + 1 >= text_.size()) {
        out_ += c;
        ++pos;
        continue;
      }
      auto unit = escape_unit(text_, pos);
      if (unit && *unit >= 0xD800 && *unit <= 0xDBFF) {
        auto next = escape_unit(text_, pos + 6);
        if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
          out_.append(text_.substr(pos, 12));
          pos += 12;
        } else {
          out_ += "\\ufffd";
          pos += 6;
        }
      } else if (unit && *unit >= 0xDC00 && *unit <= 0xDFFF) {
        out_ += "\\ufffd";
        pos += 6;
      } else {
        out_.append(text_.substr(pos, 2));
        pos += 2;
      }
    }
    if (!open_.empty() && !open_.back().is_array && open_.back().expect_key) {
      open_.back().key_begin = begin;
      open_.back().key_end = out_.size();
    }
    return pos;
  }

  std::size_t scalar_at(std::size_t pos, std::vector<std::vector<std::string>>& out_of_range) {
    std::size_t end = pos;
    while (end < text_.size() && text_[end] != '"' &&
           kDelimiters.find(text_[end]) == std::string_view::npos)
      ++end;
    const std::string_view token = text_.substr(pos, end - pos);
    if (overflows(token)) {
      out_of_range.push_back(place());
      out_ += "null";
      out_.append(token.size() - 4, ' ');
    } else {
      out_.append(token);
    }
    return end;
  }

  // Only an exponent or more digits than a double's largest value has can overflow; 1e309 is the
  // shortest such token, longer than "null".
  static bool overflows(std::string_view token) {
    if (token.empty() || !(token[0] == '-' || g_ascii_isdigit(token[0]))) return false;
    if (token.find_first_of("eE") == std::string_view::npos && token.size() <= 309) return false;
    const std::string copy(token);
    char* end = nullptr;
    const double value = g_ascii_strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() && std::isinf(value);
  }

  std::vector<std::string> place() const {
    std::vector<std::string> out;
    for (const Open& open : open_) {
      if (open.is_array) {
        out.push_back(std::to_string(open.index));
      } else {
        auto key = parse_json(
            std::string_view(out_).substr(open.key_begin, open.key_end - open.key_begin));
        out.push_back(key && key->is_string() ? key->get<std::string>() : std::string());
      }
    }
    return out;
  }

  std::string_view text_;
  std::string out_;
  std::vector<Open> open_;
};

// The library's description without its "[json.exception.parse_error.101] " tag.
std::string untagged(std::string text) {
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace

Result<MessageJson, std::string> parse_json_message(std::string_view text) {
  MessageJson out;
  const std::string repaired = MessageRepair(text).run(out.faults.out_of_range);
  auto parsed = parse_json_noting_repeats(repaired);
  if (!parsed) return Failure{untagged(std::move(parsed).error())};
  out.value = std::move(parsed->value);
  out.faults.repeated = std::move(parsed->repeated);
  return out;
}

bool names_twice(const RepeatedKeys& repeated, const std::vector<std::string>& object,
                 std::string_view key) {
  return std::any_of(repeated.begin(), repeated.end(),
                     [&](const RepeatedKey& r) { return r.object == object && r.key == key; });
}

namespace {

// The end of the JSON value that starts at pos of a text that is valid JSON.
std::size_t end_of_value(std::string_view text, std::size_t pos) {
  auto end_of_string = [&](std::size_t at) {  // at: the opening quote
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\\')
        ++at;
      else if (text[at] == '"')
        return at + 1;
    }
    return text.size();
  };
  if (text[pos] == '"') return end_of_string(pos);
  if (text[pos] == '{' || text[pos] == '[') {
    int depth = 0;
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '"') {
        pos = end_of_string(pos);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return pos + 1;
      ++pos;
    }
    return pos;
  }
  while (pos < text.size() &&
         std::string_view(",}] \t\r\n").find(text[pos]) == std::string_view::npos)
    ++pos;
  return pos;
}

}  // namespace

std::optional<std::map<std::string, std::string_view>> object_member_texts(std::string_view text) {
  auto skip_blank = [&](std::size_t pos) {
    while (pos < text.size() &&
           std::string_view(" \t\r\n").find(text[pos]) != std::string_view::npos)
      ++pos;
    return pos;
  };
  std::size_t pos = skip_blank(0);
  if (pos >= text.size() || text[pos] != '{') return std::nullopt;
  std::map<std::string, std::string_view> out;
  pos = skip_blank(pos + 1);
  while (pos < text.size() && text[pos] == '"') {
    const std::size_t key_end = end_of_value(text, pos);
    auto key = parse_json(text.substr(pos, key_end - pos));
    if (!key || !key->is_string()) return std::nullopt;
    pos = skip_blank(key_end);
    if (pos >= text.size() || text[pos] != ':') return std::nullopt;
    pos = skip_blank(pos + 1);
    if (pos >= text.size()) return std::nullopt;
    const std::size_t value_end = end_of_value(text, pos);
    out[key->get<std::string>()] = text.substr(pos, value_end - pos);
    pos = skip_blank(value_end);
    if (pos < text.size() && text[pos] == ',') pos = skip_blank(pos + 1);
  }
  return out;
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
