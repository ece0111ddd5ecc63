#pragma once
// The readers of the command arguments, one per kind, and the refusal texts of the dispatcher.
// A reader either gives the argument's value or the reason it was refused; the dispatcher wraps the
// reason into "invalid args `{key}` for command `{command}`: {reason}". Reasons for a member of the
// wrong JSON type or out of range are worded "invalid type: {found}, expected {what}" and
// "invalid value: {found}, expected {what}".

#include <map>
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

// A text inside a record argument that is held to the rule of an argument kind (Path, Name,
// Language): a manifest entry's path, an import plan's install folder.
struct RecordField {
  ArgKind kind;
  std::string_view text;
};

// A record argument's format, owned by the module that knows the record (the manifest by download/,
// the import plans by migration/): read gives the checked JSON or the reason; fields gives the
// texts in the checked JSON that carry a kind's rule.
struct RecordFormat {
  Result<Json, std::string> (*read)(const Json& value) = nullptr;
  std::vector<RecordField> (*fields)(const Json& checked) = nullptr;
};
// The formats of the record kinds (ArgKind::Manifest, ArgKind::ImportPlans).
using RecordFormats = std::map<ArgKind, RecordFormat>;

// Reads one argument of a command from the call's argument object; the error is the complete
// refusal text. kind must not be ArgKind::State.
Result<ArgValue, std::string> read_argument(std::string_view command, const InputSpec& input,
                                            const Json& arguments,
                                            const RecordFormats& formats = {});

// The rule of the argument's kind (or of the record fields its format names) applied to a read
// argument: the refusal as InvalidInput naming the command and the key, before the body runs; none
// when the value keeps the rule or its kind has none.
//   Path               absolute, and no NUL (the system cuts a path at its first NUL and acts on
//                      another file)
//   OptionalPath       "" like absent or null (none), else Path
//   Name               no NUL
//   OptionalSubfolder  a plain relative folder (is_plain_subfolder), and no NUL
//   Language           a game language code (is_game_language_code)
// A refusal quotes the value through excerpt().
std::optional<AppError> refuse_argument(std::string_view command, const InputSpec& input,
                                        const ArgValue& value, const RecordFormats& formats = {});

// The refusal of a call whose argument object's text held a fault (a key given twice, a number
// beyond the range of a double): the dispatcher's argument refusal naming the member of the
// argument object that the first fault lies in, and its place inside that member ("invalid args
// `manifest` for command `start_install`: element 0: duplicate field `size`"). The members named
// in order go first, in that order, then the rest as the text had them. None without faults.
std::optional<std::string> fault_refusal(std::string_view command, const Json& arguments,
                                         const JsonFaults& faults,
                                         const std::vector<std::string_view>& order = {});

// The refusal texts, for the dispatcher's commands and the shell's own operations alike.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
// invalid_args_text with the reason "command {} missing required key {}": the refusal of a missing
// or unreadable argument.
std::string missing_args_text(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view field, std::string_view command);
std::string command_not_found_text(std::string_view name);

}  // namespace velkarune::ipc
