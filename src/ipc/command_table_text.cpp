/*
 * Writes the table of commands out for the pages. command_table_json lists the key and kind of
 * each argument, and command_table_typescript embeds that JSON and then walks the table again for
 * the argument types. Both leave out state inputs, which come from the application and not from
 * the page's call, and both keep the table's order.
 */
#include "ipc/command_table_text.h"

namespace velkarune::ipc {
namespace {

// The value's type on the pages; null is added for the optional kinds.
std::string_view script_type(ArgKind kind) {
  // Tested by kind first, because the two accepted literals are narrower than the general types
  // below.
  if (kind == ArgKind::OptionalVariant) return "\"live\" | \"ptr\"";
  switch (value_type(kind)) {
    case ArgValueType::Text:
      return "string";
    case ArgValueType::U32:
      return "number";
    case ArgValueType::Boolean:
      return "boolean";
    case ArgValueType::Texts:
      return "readonly string[]";
    case ArgValueType::Record:
      return "readonly object[]";
    case ArgValueType::NotRead:
      break;
  }
  // No value fits `never`, so an argument that ended up here would be a member no page could fill.
  return "never";
}

}  // namespace

std::string_view kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "text";
    case ArgKind::Path:
      return "path";
    case ArgKind::Name:
      return "name";
    case ArgKind::Language:
      return "language";
    case ArgKind::U32:
      return "u32";
    case ArgKind::Boolean:
      return "boolean";
    case ArgKind::OptionalText:
      return "optional_text";
    case ArgKind::OptionalPath:
      return "optional_path";
    case ArgKind::OptionalSubfolder:
      return "optional_subfolder";
    case ArgKind::OptionalU32:
      return "optional_u32";
    case ArgKind::OptionalBoolean:
      return "optional_boolean";
    case ArgKind::OptionalVariant:
      return "optional_variant";
    case ArgKind::Texts:
      return "texts";
    case ArgKind::Manifest:
      return "manifest";
    case ArgKind::ImportPlans:
      return "import_plans";
    case ArgKind::State:
      return "state";
  }
  return "unknown";
}

OrderedJson command_table_json() {
  OrderedJson commands = OrderedJson::array();
  for (const CommandSpec& spec : command_table()) {
    OrderedJson args = OrderedJson::array();
    for (const InputSpec& input : spec.input_list()) {
      if (input.kind == ArgKind::State) continue;
      args.push_back({{"key", input.key}, {"kind", kind_name(input.kind)}});
    }
    commands.push_back({{"name", spec.name},
                        {"runs", spec.runs == Runs::Main ? "main" : "task"},
                        {"args", std::move(args)}});
  }
  return commands;
}

std::string command_table_typescript() {
  std::string text =
      "// Written by the build (tools/setting-table) from the back end's table of commands,\n"
      "// src/ipc/command_table.cpp: a command is added or changed there, not here.\n"
      "export const declaredCommands = {\n";
  for (const OrderedJson& row : command_table_json()) {
    // dump() adds the quotes and escapes, so login becomes "login": {"runs":"task","args":[...]}
    // followed by a comma.
    text += "  " + row["name"].dump() + ": " +
            OrderedJson{{"runs", row["runs"]}, {"args", row["args"]}}.dump() + ",\n";
  }
  text += "} as const;\n\nexport interface CommandArgs {\n";
  for (const CommandSpec& spec : command_table()) {
    std::string fields;
    for (const InputSpec& input : spec.input_list()) {
      if (input.kind == ArgKind::State) continue;
      // The question mark lets the key be absent and the added null lets it be null, matching what
      // the optional kinds accept. A u32 gameId gives ` gameId: number;`, and an optional one
      // gives ` gameId?: number | null;`.
      fields += " " + std::string(input.key) + (is_optional(input.kind) ? "?: " : ": ") +
                std::string(script_type(input.kind)) + (is_optional(input.kind) ? " | null;" : ";");
    }
    // Each field brings its own leading space, so one is added before the brace only when there
    // are fields; logout, whose sole input is state, gives {}.
    text += "  " + OrderedJson(spec.name).dump() + ": {" + fields + (fields.empty() ? "" : " ") +
            "};\n";
  }
  text += "}\n\nexport type CommandName = keyof CommandArgs;\n";
  return text;
}

}  // namespace velkarune::ipc
