/*
 * Turns a member of a call's JSON arguments into a typed ArgValue, holds it to the rule of its
 * kind and words the refusals. read_argument settles presence and type; refuse_argument then takes
 * its result and settles the content, so it has to run second. fault_refusal works from the faults
 * noted while the text was parsed, since a key given twice no longer shows in the parsed object.
 * The functions keep no state between calls.
 */
#include "ipc/arg_readers.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/input_rules.h"
#include "core/json_readers.h"
#include "core/paths.h"

namespace velkarune::ipc {
namespace {

using json_readers::read_boolean;
using json_readers::read_text;
using json_readers::read_texts;
using json_readers::read_u32;
using json_readers::read_variant;

// The texts of a read argument that carry a rule, each with the kind whose rule applies: the
// argument itself, or the fields of a record that its format names.
std::vector<RecordField> ruled_texts(ArgKind kind, const ArgValue& value,
                                     const RecordFormats& formats) {
  // The entries only view the strings inside value, so the list must not outlive it.
  std::vector<RecordField> out;
  if (const auto* text = std::get_if<std::string>(&value)) {
    // An optional path given as "" means none, as absent or null do.
    if (kind == ArgKind::OptionalPath && text->empty()) return out;
    // The optional kind takes the rule of Path here, so broken_rule needs no case for it.
    const ArgKind rule = kind == ArgKind::OptionalPath ? ArgKind::Path : kind;
    out.push_back({rule, *text});
    return out;
  }
  // A value that is neither text nor JSON, such as a number or an absent optional, yields an empty
  // list and so passes, as does a kind without a registered fields function.
  const auto* json = std::get_if<Json>(&value);
  auto format = formats.find(kind);
  if (json && format != formats.end() && format->second.fields) out = format->second.fields(*json);
  return out;
}

// The reason a text breaks its kind's rule; empty when it keeps it.
std::string broken_rule(ArgKind kind, std::string_view text) {
  const bool takes_path =
      kind == ArgKind::Path || kind == ArgKind::Name || kind == ArgKind::OptionalSubfolder;
  // Tested before the kind's own rule, so a text that breaks both is refused for the NUL. For Name
  // this is the whole rule.
  if (takes_path && holds_nul(text)) return "holds a NUL character, which no path may hold";
  switch (kind) {
    case ArgKind::Path:
      if (!is_absolute_path(text))
        return fmt::format("must be an absolute path, not \"{}\"", excerpt(text));
      break;
    case ArgKind::OptionalSubfolder:
      if (!is_plain_subfolder(text)) {
        return fmt::format("must name a folder inside the install folder, not \"{}\"",
                           excerpt(text));
      }
      break;
    case ArgKind::Language:
      if (!is_game_language_code(text)) {
        return fmt::format("must be a game language code such as enUS, not \"{}\"", excerpt(text));
      }
      break;
    default:
      break;
  }
  // The empty text is the sign of success, so a reason must never be empty.
  return {};
}

// Reads a member that is present (possibly null) by the rules of its kind; the error is the reason.
// For an optional kind, null gives no value (std::monostate); a record kind is read by its format.
Result<ArgValue, std::string> read_member(ArgKind kind, const Json& member,
                                          const RecordFormats& formats) {
  // The readers give different value types; this turns each result into an ArgValue and reduces
  // its error to the text.
  auto wrap = [](auto result) -> Result<ArgValue, std::string> {
    if (!result) return Failure{std::move(result).error().text};
    return ArgValue(std::move(result).value());
  };
  // Handled before the switch, so an optional kind can share the reader of its required form. A
  // null for a required kind goes on to that reader.
  if (is_optional(kind) && member.is_null()) return ArgValue(std::monostate{});
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText:
    case ArgKind::Path:
    case ArgKind::OptionalPath:
    case ArgKind::Name:
    case ArgKind::Language:
    case ArgKind::OptionalSubfolder:
      return wrap(read_text(member));
    case ArgKind::U32:
    case ArgKind::OptionalU32:
      return wrap(read_u32(member));
    case ArgKind::Boolean:
    case ArgKind::OptionalBoolean:
      return wrap(read_boolean(member));
    case ArgKind::OptionalVariant:
      return wrap(read_variant(member));
    case ArgKind::Texts:
      return wrap(read_texts(member));
    case ArgKind::Manifest:
    case ArgKind::ImportPlans: {
      auto format = formats.find(kind);
      // An entry whose read function is unset counts as no format, which keeps the call below from
      // going through a null pointer.
      if (format == formats.end() || !format->second.read) {
        return Failure{std::string("no format is registered for this record")};
      }
      auto read = format->second.read(member);
      if (!read) return Failure{std::move(read).error()};
      return ArgValue(std::move(read).value());
    }
    // State leaves the switch for the refusal below. Without a default case, the compiler can warn
    // about a new kind that is not handled.
    case ArgKind::State:
      break;
  }
  return Failure{std::string("a state input is not read from the arguments")};
}

}  // namespace

Result<ArgValue, std::string> read_argument(std::string_view command, const InputSpec& input,
                                            const Json& arguments, const RecordFormats& formats) {
  // Stays null when the key is absent or arguments is no object, so both are treated as a missing
  // key. A key present with null is different: it goes to read_member.
  const Json* member = nullptr;
  if (arguments.is_object()) {
    auto it = arguments.find(input.key);
    if (it != arguments.end()) member = &*it;
  }
  if (!member) {
    if (is_optional(input.kind)) return ArgValue(std::monostate{});
    return Failure{missing_args_text(command, input.key)};
  }
  auto value = read_member(input.kind, *member, formats);
  // read_member gives the bare reason; the key and the command are added here.
  if (!value) return Failure{invalid_args_text(input.key, command, value.error())};
  return value;
}

std::optional<AppError> refuse_argument(std::string_view command, const InputSpec& input,
                                        const ArgValue& value, const RecordFormats& formats) {
  // The first text that breaks its rule decides the refusal. The reason is worded to follow the
  // key, as in: `path` must be an absolute path, not "games".
  for (const RecordField& field : ruled_texts(input.kind, value, formats)) {
    if (std::string reason = broken_rule(field.kind, field.text); !reason.empty()) {
      return AppError::invalid_input(fmt::format("{}: `{}` {}", command, input.key, reason));
    }
  }
  return std::nullopt;
}

namespace {

// The member is kept apart from the reason so that fault_refusal can order faults by argument; the
// reason already includes the place inside it.
struct Fault {
  std::string member;  // of the argument object
  std::string reason;
};

// The reason for a fault at place inside a member's value: each step named as the readers name it
// ("element 0: ", "field `size`: "), read from the value itself, so a member named "0" is no
// element.
std::string placed_reason(const Json* value, const std::vector<std::string>& place,
                          std::string reason) {
  // For the place "2", "path" in an array of objects the prefix becomes "element 2: field `path`:
  // ".
  std::string prefix;
  for (const std::string& step : place) {
    if (value && value->is_array()) {
      prefix += fmt::format("element {}: ", step);
      const auto index = std::strtoull(step.c_str(), nullptr, 10);
      // An index past the end gives null, and the steps after it are then worded as fields, since
      // no value is left to tell arrays from objects.
      value = index < value->size() ? &(*value)[index] : nullptr;
    } else {
      prefix += fmt::format("field `{}`: ", step);
      value = value ? find_member(*value, step) : nullptr;
    }
  }
  return prefix + reason;
}

std::vector<Fault> faults_of(const Json& arguments, const JsonFaults& faults) {
  std::vector<Fault> out;
  for (const RepeatedKey& repeat : faults.repeated) {
    const std::string reason = fmt::format("duplicate field `{}`", repeat.key);
    // repeat.object is the way to the object that holds the key. Empty means the argument object
    // itself, so the repeated key is the member.
    if (repeat.object.empty()) {
      out.push_back({repeat.key, reason});
    } else {
      // The first step names the member and the rest lead inside it: "plans", "2" with the key
      // "path" gives the member "plans" and the reason "element 2: duplicate field `path`".
      const std::vector<std::string> inside(repeat.object.begin() + 1, repeat.object.end());
      out.push_back({repeat.object.front(),
                     placed_reason(find_member(arguments, repeat.object.front()), inside, reason)});
    }
  }
  // These come after all repeated keys, so without an order to decide, a repeated key is reported
  // before a number out of range.
  for (const auto& place : faults.out_of_range) {
    if (place.empty()) continue;  // the argument object itself: refused as no object
    const std::vector<std::string> inside(place.begin() + 1, place.end());
    out.push_back(
        {place.front(),
         placed_reason(find_member(arguments, place.front()), inside,
                       "invalid value: a number out of range, expected a finite number")});
  }
  return out;
}

}  // namespace

std::optional<std::string> fault_refusal(std::string_view command, const Json& arguments,
                                         const JsonFaults& faults,
                                         const std::vector<std::string_view>& order) {
  if (faults.empty()) return std::nullopt;
  const std::vector<Fault> found = faults_of(arguments, faults);
  // The outer loop runs over the keys, so their order beats the order of the faults: with faults
  // in b and then a, and the order a, b, the refusal names a.
  for (std::string_view key : order) {
    for (const Fault& fault : found) {
      if (fault.member == key) return invalid_args_text(fault.member, command, fault.reason);
    }
  }
  // Possible although faults is not empty: a number fault with an empty place was left out by
  // faults_of.
  if (found.empty()) return std::nullopt;
  return invalid_args_text(found.front().member, command, found.front().reason);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

}  // namespace

// The command and the key appear twice, once in the frame and once in the reason.
std::string missing_args_text(std::string_view command, std::string_view key) {
  return invalid_args_text(key, command, missing_key_reason(command, key));
}

// Gives only the reason, unlike missing_args_text, which gives the complete refusal.
std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      field, command);
}

// The name matched no command and can be any text, so it is quoted through excerpt().
std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", excerpt(name));
}

}  // namespace velkarune::ipc
