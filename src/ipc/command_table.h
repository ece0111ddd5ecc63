#pragma once
// The launcher's commands as data: each row names the command, whether it runs on the main
// thread or as a task, and its inputs in reading order. An input is either an argument read from
// the call's argument object by its camelCase key, or a shared state object looked up by its full
// type path and declared under a field name ("auth", "handle", ...). Each setting's getter and
// setter rows come from settings/setting_table.h; the rest are written in command_table.cpp.

#include <cstddef>
#include <span>
#include <string_view>

#include "settings/setting_table.h"

namespace velkarune::ipc {

enum class Runs { Main, Task };

enum class ArgKind {
  Text,
  Path,      // text that becomes a path: refused unless absolute, or when it holds a NUL
  Name,      // a file's name inside a folder (an executable): refused when it holds a NUL
  Language,  // a game client's language code ("enUS"), written into Config.wtf
  U32,
  Boolean,
  OptionalText,
  OptionalPath,
  OptionalSubfolder,  // a folder inside the install folder: refused unless a plain relative one
  OptionalU32,
  OptionalBoolean,
  OptionalVariant,  // "live" or "ptr"
  Texts,            // array of strings
  Manifest,         // array of ManifestEntry (each path held to the Name rule)
  ImportPlans,      // array of ImportPlan (installPath and executable to their kinds' rules)
  State,            // a shared state object, not read from the arguments
};

// The optional kinds: an absent or null member gives no value.
constexpr bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalPath ||
         kind == ArgKind::OptionalSubfolder || kind == ArgKind::OptionalU32 ||
         kind == ArgKind::OptionalBoolean || kind == ArgKind::OptionalVariant;
}

struct InputSpec {
  ArgKind kind;
  // The argument key, or for a state input the field name it is declared under.
  std::string_view key;
  // Full type path of a state input; empty for arguments.
  std::string_view state_path = {};
};

inline constexpr std::size_t kMaxInputs = 10;

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::size_t input_count = 0;
  InputSpec inputs[kMaxInputs] = {};

  std::span<const InputSpec> input_list() const { return {inputs, input_count}; }
};

// Every row, grouped as the subsystems hold the bodies.
std::span<const CommandSpec> command_table();

// The row whose name equals name byte for byte; null for any other name.
const CommandSpec* find_command(std::string_view name);

// The row's position in command_table(); name must be one of the table's.
std::size_t command_index(const CommandSpec& spec);

}  // namespace velkarune::ipc
