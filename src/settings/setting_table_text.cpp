/*
 * Writes the setting table out in two forms that share one source. setting_table_json turns each
 * row into a JSON object, with the kind and tab enums spelled as text, and
 * setting_table_typescript wraps those same objects in a module, so the two outputs cannot differ
 * in content.
 */
#include "settings/setting_table_text.h"

namespace velkarune::settings {
namespace {

OrderedJson tab_name(ResetWith tab) {
  switch (tab) {
    case ResetWith::GeneralTab:
      return "general";
    case ResetWith::DownloadsTab:
      return "downloads";
    case ResetWith::NoTab:
      break;
  }
  // Becomes JSON null, not an empty string.
  return nullptr;
}

}  // namespace

std::string_view kind_name(SettingKind kind) {
  switch (kind) {
    case SettingKind::Boolean:
      return "boolean";
    case SettingKind::Choice:
      return "choice";
    case SettingKind::WholeNumber:
      return "whole_number";
    case SettingKind::OptionalPath:
      return "optional_path";
  }
  return "";
}

OrderedJson setting_table_json() {
  OrderedJson table = OrderedJson::array();
  for (const SettingSpec& row : setting_table()) {
    OrderedJson object = OrderedJson::object();
    object["key"] = row.key;
    object["field"] = row.field;
    object["kind"] = kind_name(row.kind);
    // The stored default is JSON text, so "false" comes out as a boolean and not as a string;
    // malformed text makes parse throw.
    object["default"] = OrderedJson::parse(row.default_json);
    object["getter"] = row.getter;
    object["setter"] = row.setter;
    object["argument"] = row.argument;
    object["resetBy"] = tab_name(row.reset_with);
    table.push_back(std::move(object));
  }
  return table;
}

std::string setting_table_typescript() {
  std::string text =
      "// Written by the build (tools/setting-table) from the back end's table of settings,\n"
      "// src/settings/setting_table.h: a setting is added or changed there, not here.\n"
      "export const declaredSettings = {\n";
  for (const OrderedJson& row : setting_table_json()) {
    // dump quotes and escapes the field, which makes it a valid property name; the row is a JSON
    // object and so a valid literal too.
    text += "  " + row["field"].dump() + ": " + row.dump() + ",\n";
  }
  text += "} as const;\n";
  return text;
}

}  // namespace velkarune::settings
