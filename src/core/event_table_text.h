#pragma once
// The table of events written out for the pages: as JSON (`launcher-harness --print-events`, which
// the pages' contract test reads) and as the TypeScript module of event names and payload types the
// web build imports (tools/setting-table writes it into web/ before the pages are built); and the
// check that holds a payload to its row. A library of its own with the table alone under it, so
// that the build's writer links it without the shell and the pages built into it.

#include <string>
#include <string_view>

#include "core/event_table.h"
#include "core/json.h"

namespace velkarune::events {

// "whole_number", "boolean", "text", "optional_text" or "choice".
std::string_view kind_name(ValueKind kind);

// One object per row, in the table's order: {"name", "payload"}, the payload null or an array of
// {"key", "kind"} with "choices" for a choice.
OrderedJson event_table_json();

// A TypeScript module: `declaredEvents` (the JSON above, keyed by name, `as const`), `EVENTS` (each
// name under a camel-case constant) and `EventPayloads` (each name's payload type).
std::string event_table_typescript();

// What keeps the payload from being the row's: keys missing, undeclared or out of order, or a value
// of another kind; empty when it is the row's.
std::string payload_mismatch(const EventSpec& row, const OrderedJson& payload);

}  // namespace velkarune::events
