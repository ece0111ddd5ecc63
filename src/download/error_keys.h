#pragma once
// The code of a failure the agent or the system described: from the agent's RPC error numbers,
// and from the words of a message. The codes themselves are declared in download_error.h.

#include <cstdint>
#include <optional>
#include <string_view>

#include "download/download_error.h"

namespace velkarune::download {

// Which of the agent's two numberings a number is in: its RPC error objects, or a file's
// errorCode in a status record (the agent's exit statuses).
enum class AgentNumbering { RpcError, ExitStatus };

// The code of an agent number that has one in that numbering (one table for both).
std::optional<DownloadErrorCode> code_for_agent_number(std::int64_t number,
                                                       AgentNumbering numbering);

// A code from the words of an error message (full Unicode lower-casing, then groups of phrases
// tested in a fixed order); none when no group matches.
std::optional<DownloadErrorCode> classify_error_text(std::string_view message);

// The error of an error object of the agent: its numeric code (only 2 to 32, and only the listed
// ones), else the words of the message, else Unknown; the message travels as "raw".
DownloadError classify_aria2_error(std::int64_t code, std::string_view message);

// The code named by a key: the text after the prefix up to the first "|"; none when the text does
// not start with the prefix (such as the bare "cancelled").
std::optional<std::string_view> error_key_code(std::string_view key);

}  // namespace velkarune::download
