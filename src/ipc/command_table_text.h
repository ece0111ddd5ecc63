#pragma once
// The table of commands written out for the pages: as JSON (`launcher-harness --print-commands`
// adds each row's windows to it for the pages' contract test) and as the TypeScript module of
// command names and argument types the web build imports (tools/setting-table writes it into web/
// before the pages are built). A library of its own with the table alone under it, so that the
// build's writer links it without the dispatcher and the modules behind it.

#include <string>
#include <string_view>

#include "core/json.h"
#include "ipc/command_table.h"

namespace velkarune::ipc {

// "text", "path", "u32", "optional_variant", ... ("state" for a state input).
std::string_view kind_name(ArgKind kind);

// One object per row, in the table's order: {"name", "runs" ("main" or "task"), "args"}, the args
// an array of {"key", "kind"} in reading order, state inputs left out.
OrderedJson command_table_json();

// A TypeScript module: `declaredCommands` (the JSON above, keyed by name, `as const`) and
// `CommandArgs` (each name's argument object: an optional kind's key may be absent or null; a
// record kind is an array whose element the pages' own type describes).
std::string command_table_typescript();

}  // namespace velkarune::ipc
