/*
 * Turns the rows of event_table() into JSON and into a TypeScript module, and checks a payload
 * against one row. The TypeScript writer fills declaredEvents from event_table_json(), then walks
 * the table again for the constants and the payload types. A ValueKind gets its script type, its
 * printed name and its test in three separate switches, so a new kind needs a case in each. No
 * function here changes the table or keeps state between calls.
 */
#include "core/event_table_text.h"

#include <cctype>
#include <vector>

namespace velkarune::events {
namespace {

std::string_view script_type(ValueKind kind) {
  switch (kind) {
    case ValueKind::WholeNumber:
      return "number";
    case ValueKind::Boolean:
      return "boolean";
    case ValueKind::Text:
      return "string";
    case ValueKind::OptionalText:
      return "string | null";
    // field_type handles a choice before calling here, as its type depends on the field's own
    // list.
    case ValueKind::Choice:
      break;
  }
  return "never";
}

std::string field_type(const PayloadField& field) {
  if (field.kind != ValueKind::Choice) return std::string(script_type(field.kind));
  std::string text;
  for (std::string_view choice : field.choices) {
    if (!text.empty()) text += " | ";
    // dump() adds the quotes and escapes, so show and hide become "show" | "hide".
    text += OrderedJson(choice).dump();
  }
  return text.empty() ? "never" : text;
}

// "close-dialog:show" -> "closeDialogShow".
std::string camel_case(std::string_view name) {
  std::string text;
  bool upper = false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      // A leading separator raises nothing, and a run of them counts once: "-a--b" gives "aB".
      upper = !text.empty();
      continue;
    }
    text += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return text;
}

bool has_kind(const OrderedJson& value, const PayloadField& field) {
  switch (field.kind) {
    case ValueKind::WholeNumber:
      // The library stores a C++ int as signed even when it is positive, so both storage forms
      // count: 5 passes either way, -1 and 5.0 do not.
      return value.is_number_unsigned() ||
             (value.is_number_integer() && value.get<long long>() >= 0);
    case ValueKind::Boolean:
      return value.is_boolean();
    case ValueKind::Text:
      return value.is_string();
    case ValueKind::OptionalText:
      return value.is_string() || value.is_null();
    case ValueKind::Choice:
      if (!value.is_string()) return false;
      for (std::string_view choice : field.choices) {
        if (value.get<std::string>() == choice) return true;
      }
      return false;
  }
  return false;
}

}  // namespace

std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::WholeNumber:
      return "whole_number";
    case ValueKind::Boolean:
      return "boolean";
    case ValueKind::Text:
      return "text";
    case ValueKind::OptionalText:
      return "optional_text";
    case ValueKind::Choice:
      return "choice";
  }
  return "";
}

OrderedJson event_table_json() {
  OrderedJson table = OrderedJson::array();
  for (const EventSpec& row : event_table()) {
    // Null means the event has no payload object; an object without fields gives an empty array
    // instead.
    OrderedJson payload = nullptr;
    if (row.object_payload) {
      payload = OrderedJson::array();
      for (const PayloadField& field : row.fields) {
        OrderedJson entry = {{"key", field.key}, {"kind", kind_name(field.kind)}};
        if (field.kind == ValueKind::Choice) {
          // Set before the loop so that an empty list still prints as [].
          entry["choices"] = OrderedJson::array();
          for (std::string_view choice : field.choices) entry["choices"].push_back(choice);
        }
        payload.push_back(std::move(entry));
      }
    }
    table.push_back(OrderedJson{{"name", row.name}, {"payload", std::move(payload)}});
  }
  return table;
}

std::string event_table_typescript() {
  std::string text =
      "// Written by the build (tools/setting-table) from the back end's table of events,\n"
      "// src/core/event_table.h: an event is added or changed there, not here.\n"
      "export const declaredEvents = {\n";
  for (const OrderedJson& row : event_table_json()) {
    text += "  " + row["name"].dump() + ": " + row["payload"].dump() + ",\n";
  }
  text += "} as const;\n\nexport const EVENTS = {\n";
  for (const EventSpec& row : event_table()) {
    text += "  " + camel_case(row.name) + ": " + OrderedJson(row.name).dump() + ",\n";
  }
  text += "} as const;\n\nexport interface EventPayloads {\n";
  for (const EventSpec& row : event_table()) {
    text += "  " + OrderedJson(row.name).dump() + ": ";
    if (!row.object_payload) {
      text += "null;\n";
      continue;
    }
    text += "{";
    for (const PayloadField& field : row.fields) {
      // The key goes in unquoted, unlike the event name, so it must be a valid property name as it
      // stands.
      text += " " + std::string(field.key) + ": " + field_type(field) + ";";
    }
    text += " };\n";
  }
  text += "}\n";
  return text;
}

// Checks run from the shape to the keys to the values, and the first failure is the one reported.
std::string payload_mismatch(const EventSpec& row, const OrderedJson& payload) {
  const std::string name(row.name);
  if (!row.object_payload) {
    return payload.is_null() ? "" : name + ": a payload where null is declared: " + payload.dump();
  }
  if (!payload.is_object()) return name + ": not an object: " + payload.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  std::vector<std::string> declared;
  for (const PayloadField& field : row.fields) declared.emplace_back(field.key);
  // Both lists are in order, so for declared a, b the payload {"b":1,"a":2} fails here. Equal
  // lists also mean that at() below finds every key.
  if (keys != declared) return name + ": keys of " + payload.dump() + " are not the declared ones";
  for (const PayloadField& field : row.fields) {
    const OrderedJson& value = payload.at(std::string(field.key));
    if (!has_kind(value, field)) {
      return name + ": \"" + std::string(field.key) + "\" is not " +
             std::string(kind_name(field.kind)) + ": " + value.dump();
    }
  }
  return {};
}

}  // namespace velkarune::events
