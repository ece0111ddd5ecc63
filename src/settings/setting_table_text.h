#pragma once
// The setting table written out for the pages: as JSON (`launcher-harness --print-settings`, which
// the pages' contract test reads) and as the TypeScript module the web build imports, from which
// the pages' own table of settings is made (tools/setting-table writes it into web/ before the
// pages are built). It is a library of its own, with the table alone under it: the settings
// module's other units link the shell, and with it the built pages this text goes into.

#include <string>
#include <string_view>

#include "core/json.h"
#include "settings/setting_table.h"

namespace velkarune::settings {

// "boolean", "choice", "whole_number" or "optional_path".
std::string_view kind_name(SettingKind kind);

// One object per row, in the table's order: {"key", "field", "kind", "default", "getter",
// "setter", "argument", "resetBy"}, the default as its JSON value and "resetBy" the tab's name
// ("general", "downloads") or null.
OrderedJson setting_table_json();

// A TypeScript module whose `declaredSettings` maps each row's field to the row's JSON object,
// `as const`, so that the pages' types follow each row's kind and default.
std::string setting_table_typescript();

}  // namespace velkarune::settings
