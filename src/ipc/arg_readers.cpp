#include "ipc/arg_readers.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/paths.h"

namespace velkarune::ipc {
namespace {

// A refusal reason; elements and fields put their place in front of it.
struct Reason {
  std::string text;
  Reason in(std::string_view place) && { return Reason{fmt::format("{}: {}", place, text)}; }
};

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectU32 = "an unsigned 32-bit integer";
constexpr std::string_view kExpectU64 = "an unsigned 64-bit integer";
constexpr std::string_view kExpectBoolean = "a boolean";
constexpr std::string_view kExpectVariant = "\"live\" or \"ptr\"";
constexpr std::string_view kExpectTexts = "an array of strings";

std::string dump_value(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Reason invalid_type(const Json& found, std::string_view expected) {
  return Reason{fmt::format("invalid type: {}, expected {}", describe_json(found), expected)};
}

Reason invalid_value(const Json& found, std::string_view expected) {
  return Reason{fmt::format("invalid value: {}, expected {}", describe_json(found), expected)};
}

Result<std::string, Reason> read_text(const Json& value) {
  if (!value.is_string()) return Failure{invalid_type(value, kExpectString)};
  return value.get<std::string>();
}

// Accepts only JSON integers (never a number written with a fraction or an exponent) up to max.
Result<std::uint64_t, Reason> read_unsigned(const Json& value, std::uint64_t max, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > max) return Failure{invalid_value(value, expected)};
    return number;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > max) return Failure{invalid_value(value, expected)};
    return static_cast<std::uint64_t>(number);
  }
  return Failure{invalid_type(value, expected)};
}

Result<std::uint32_t, Reason> read_u32(const Json& value) {
  auto number = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), kExpectU32);
  if (!number) return Failure{std::move(number).error()};
  return static_cast<std::uint32_t>(*number);
}

Result<bool, Reason> read_boolean(const Json& value) {
  if (!value.is_boolean()) return Failure{invalid_type(value, kExpectBoolean)};
  return value.get<bool>();
}

Result<std::string, Reason> read_variant(const Json& value) {
  if (!value.is_string()) return Failure{invalid_type(value, kExpectVariant)};
  const auto& text = value.get_ref<const std::string&>();
  if (text != "live" && text != "ptr") {
    return Failure{Reason{fmt::format("unknown variant {}, expected {}", dump_value(value), kExpectVariant)}};
  }
  return text;
}

Result<std::vector<std::string>, Reason> read_texts(const Json& value) {
  if (!value.is_array()) return Failure{invalid_type(value, kExpectTexts)};
  std::vector<std::string> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& element = value[i];
    if (!element.is_string()) return Failure{invalid_type(element, kExpectString).in(fmt::format("element {}", i))};
    out.push_back(element.get<std::string>());
  }
  return out;
}

// Reads an array whose every element goes through read_element; the reason names the element.
template <class ReadElement>
Result<Json, Reason> read_array_of(const Json& value, std::string_view what, ReadElement read_element) {
  if (!value.is_array()) return Failure{invalid_type(value, fmt::format("an array of {}", what))};
  Json out = Json::array();
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto element = read_element(value[i]);
    if (!element) return Failure{std::move(element).error().in(fmt::format("element {}", i))};
    out.push_back(std::move(element).value());
  }
  return out;
}

Reason field_reason(std::string_view field, Reason reason) { return std::move(reason).in(fmt::format("field `{}`", field)); }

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

Result<std::uint64_t, Reason> read_size(const Json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), kExpectU64);
}

Json manifest_entry_json(std::string path, std::string sha256, std::uint64_t size, std::vector<std::string> chunks) {
  Json entry = Json::object();
  entry["chunkHashes"] = std::move(chunks);
  entry["path"] = std::move(path);
  entry["sha256"] = std::move(sha256);
  entry["size"] = size;
  return entry;
}


constexpr std::string_view kManifestEntryKeys[] = {"path", "sha256", "size", "chunkHashes"};

Result<Json, Reason> manifest_entry(const Json& value) {
  constexpr std::string_view kRecord = "struct ManifestEntry";
  if (value.is_object()) {
    auto path = read_field(value, "path", read_text);
    if (!path) return Failure{std::move(path).error()};
    auto sha256 = read_field(value, "sha256", read_text);
    if (!sha256) return Failure{std::move(sha256).error()};
    auto size = read_field(value, "size", read_size);
    if (!size) return Failure{std::move(size).error()};
    std::vector<std::string> chunks;
    if (value.contains("chunkHashes")) {
      auto read = read_field(value, "chunkHashes", read_texts);
      if (!read) return Failure{std::move(read).error()};
      chunks = std::move(read).value();
    }
    return manifest_entry_json(std::move(path).value(), std::move(sha256).value(), *size, std::move(chunks));
  }
  if (value.is_array()) {
    if (value.size() < 3 || value.size() > 4) {
      return Failure{Reason{fmt::format("invalid length {}, expected {} with 4 elements", value.size(), kRecord)}};
    }
    auto path = read_text(value[0]);
    if (!path) return Failure{field_reason("path", std::move(path).error())};
    auto sha256 = read_text(value[1]);
    if (!sha256) return Failure{field_reason("sha256", std::move(sha256).error())};
    auto size = read_size(value[2]);
    if (!size) return Failure{field_reason("size", std::move(size).error())};
    std::vector<std::string> chunks;
    if (value.size() == 4) {
      auto read = read_texts(value[3]);
      if (!read) return Failure{field_reason("chunkHashes", std::move(read).error())};
      chunks = std::move(read).value();
    }
    return manifest_entry_json(std::move(path).value(), std::move(sha256).value(), *size, std::move(chunks));
  }
  return Failure{invalid_type(value, kRecord)};
}

Result<Json, Reason> manifest(const Json& value) { return read_array_of(value, "ManifestEntry", manifest_entry); }

Result<Json, Reason> import_plan(const Json& value) {
  if (!value.is_object()) return Failure{invalid_type(value, "struct ImportPlan")};
  auto game_id = read_field(value, "gameId", read_u32);
  if (!game_id) return Failure{std::move(game_id).error()};
  auto install_path = read_field(value, "installPath", read_text);
  if (!install_path) return Failure{std::move(install_path).error()};
  auto executable = read_field(value, "executable", read_text);
  if (!executable) return Failure{std::move(executable).error()};
  auto language = read_field(value, "language", read_text);
  if (!language) return Failure{std::move(language).error()};
  std::uint32_t data_version = 1;
  if (value.contains("dataVersion")) {
    // Optional, but not nullable: null is refused like any other wrong type.
    auto read = read_field(value, "dataVersion", read_u32);
    if (!read) return Failure{std::move(read).error()};
    data_version = *read;
  }
  Json plan = Json::object();
  plan["dataVersion"] = data_version;
  plan["executable"] = std::move(executable).value();
  plan["gameId"] = *game_id;
  plan["installPath"] = std::move(install_path).value();
  plan["language"] = std::move(language).value();
  return plan;
}

Result<Json, Reason> import_plans(const Json& value) { return read_array_of(value, "ImportPlan", import_plan); }

bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalPath || kind == ArgKind::OptionalU32 ||
         kind == ArgKind::OptionalBoolean || kind == ArgKind::OptionalVariant;
}

// The texts of a read argument that become paths: the argument itself, or the paths inside
// manifest entries and import plans.
std::vector<std::string_view> path_texts(ArgKind kind, const ArgValue& value) {
  std::vector<std::string_view> out;
  const auto* text = std::get_if<std::string>(&value);
  const auto* json = std::get_if<Json>(&value);
  switch (kind) {
    case ArgKind::Path:
    case ArgKind::OptionalPath:
      if (text) out.push_back(*text);
      break;
    case ArgKind::Manifest:
      if (json) {
        for (const Json& entry : *json) out.push_back(entry["path"].get_ref<const std::string&>());
      }
      break;
    case ArgKind::ImportPlans:
      if (json) {
        for (const Json& plan : *json) {
          out.push_back(plan["installPath"].get_ref<const std::string&>());
          out.push_back(plan["executable"].get_ref<const std::string&>());
        }
      }
      break;
    default:
      break;
  }
  return out;
}

// Drops the reason's type at the public edge.
template <class T>
Result<T, std::string> plain(Result<T, Reason> result) {
  if (!result) return Failure{std::move(result).error().text};
  return std::move(result).value();
}

}  // namespace

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean true" : "boolean false";
    case Json::value_t::string:
      return "string " + dump_value(value);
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

Result<ArgValue, std::string> read_member(ArgKind kind, const Json& member) {
  auto wrap = [](auto result) -> Result<ArgValue, std::string> {
    if (!result) return Failure{std::move(result).error().text};
    return ArgValue(std::move(result).value());
  };
  if (is_optional(kind) && member.is_null()) return ArgValue(std::monostate{});
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText:
    case ArgKind::Path:
    case ArgKind::OptionalPath:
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
      return wrap(manifest(member));
    case ArgKind::ImportPlans:
      return wrap(import_plans(member));
    case ArgKind::State:
      break;
  }
  return Failure{std::string("a state input is not read from the arguments")};
}

Result<ArgValue, std::string> read_argument(std::string_view command, const InputSpec& input,
                                            const Json& arguments) {
  const Json* member = nullptr;
  if (arguments.is_object()) {
    auto it = arguments.find(input.key);
    if (it != arguments.end()) member = &*it;
  }
  if (!member) {
    if (is_optional(input.kind)) return ArgValue(std::monostate{});
    return Failure{missing_args_text(command, input.key)};
  }
  auto value = read_member(input.kind, *member);
  if (!value) return Failure{invalid_args_text(input.key, command, value.error())};
  return value;
}

std::optional<AppError> refuse_nul_path(std::string_view command, const InputSpec& input, const ArgValue& value) {
  for (std::string_view text : path_texts(input.kind, value)) {
    if (holds_nul(text)) {
      return AppError::invalid_input(fmt::format("{}: `{}` holds a NUL character, which no path may hold", command, input.key));
    }
  }
  return std::nullopt;
}

Result<Json, std::string> read_manifest_entry(const Json& value) { return plain(manifest_entry(value)); }
Result<Json, std::string> read_manifest(const Json& value) { return plain(manifest(value)); }
Result<Json, std::string> read_import_plan(const Json& value) { return plain(import_plan(value)); }

std::optional<std::string> manifest_repeated_key(const RepeatedKeys& repeated, const std::vector<std::string>& place) {
  for (const auto& found : repeated) {
    // An entry's own object: the manifest's place and the entry's index.
    if (found.object.size() != place.size() + 1 || !std::equal(place.begin(), place.end(), found.object.begin())) {
      continue;
    }
    const std::string& index = found.object.back();
    if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::find(std::begin(kManifestEntryKeys), std::end(kManifestEntryKeys), found.key) == std::end(kManifestEntryKeys)) {
      continue;
    }
    return Reason{fmt::format("duplicate field `{}`", found.key)}.in(fmt::format("element {}", index)).text;
  }
  return std::nullopt;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string missing_args_text(std::string_view command, std::string_view key) {
  return invalid_args_text(key, command, missing_key_reason(command, key));
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      field, command);
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace velkarune::ipc
