#pragma once
// The steps behind shell/bridge.h, for shell/bridge.cpp and its tests only;
// other modules use shell/bridge.h.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "shell/bridge.h"

namespace velkarune::shell {

// Reads one page message (parse_json_message: a lone surrogate becomes U+FFFD, and faults of the
// payload do not make the message unreadable, so its call can still be answered); the error says
// what is wrong with it.
Result<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// The record that hands value to the page's callback id, the JSON text [id, value]. Non-ASCII text
// is escaped, so the record is plain ASCII whatever the value holds.
std::string delivery_record(std::int64_t callback_id, const OrderedJson& value);

}  // namespace velkarune::shell
