#pragma once
// The readers of the command arguments, one per kind, and the refusal texts of the dispatcher.
// A reader either gives the argument's value or the reason it was refused; the dispatcher wraps the
// reason into "invalid args `{key}` for command `{command}`: {reason}". Reasons for a member of the
// wrong JSON type or out of range are worded "invalid type: {found}, expected {what}" and
// "invalid value: {found}, expected {what}".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "core/result.h"
#include "ipc/command.h"
#include "ipc/command_table.h"

namespace velkarune::ipc {

// How reasons show a JSON value: string "7", integer -1, floating point 2.0, boolean true, null,
// an array, an object.
std::string describe_json(const Json& value);

// Reads a member that is present (possibly null) by the rules of its kind; the error is the reason.
// For an optional kind, null gives no value (std::monostate).
Result<ArgValue, std::string> read_member(ArgKind kind, const Json& member);

// Reads one argument of a command from the call's argument object; the error is the complete
// refusal text. kind must not be ArgKind::State.
Result<ArgValue, std::string> read_argument(std::string_view command, const InputSpec& input,
                                            const Json& arguments);

// A read argument that becomes a path (a path kind, or the paths inside a manifest or import
// plans) and holds a NUL: the system would cut it at the NUL and act on another file, so the call
// is refused as InvalidInput before its body runs. None for every other argument.
std::optional<AppError> refuse_nul_path(std::string_view command, const InputSpec& input, const ArgValue& value);

// A manifest entry in either of its forms (object, or array of three or four elements), returned as
// an object with all four keys: {"chunkHashes", "path", "sha256", "size"}. The download engine reads
// the copy kept in its store with the same rules.
Result<Json, std::string> read_manifest_entry(const Json& value);
// A JSON array of manifest entries, each returned in the object form; the first bad element decides.
Result<Json, std::string> read_manifest(const Json& value);
// The reason for an entry's key that the text named twice, the manifest standing at place in the
// value read (repeated as parse_json_noting_repeats reports it); none when no key of an entry
// repeats.
std::optional<std::string> manifest_repeated_key(const RepeatedKeys& repeated, const std::vector<std::string>& place);

// An import plan, returned as {"dataVersion", "executable", "gameId", "installPath", "language"}
// with dataVersion 1 when it was absent; other members are dropped.
Result<Json, std::string> read_import_plan(const Json& value);

// The refusal texts, for the dispatcher's commands and the shell's own operations alike.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
// invalid_args_text with missing_key_reason: the refusal of a missing or unreadable argument.
std::string missing_args_text(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view field, std::string_view command);
std::string command_not_found_text(std::string_view name);

}  // namespace velkarune::ipc
