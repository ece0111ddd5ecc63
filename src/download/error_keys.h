#pragma once
// The texts in which a download failure reaches the pages: "download.error.", a code of lower-case
// letters, digits and underscores, and optional parameters, each "|" key "=" value. The pages
// translate the code; the back end never sends a sentence of its own for a download failure.
// Every producer here writes at most one parameter: "raw" (the message as received) or "port".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkarune::download {

inline constexpr std::string_view kErrorKeyPrefix = "download.error.";

// The engine's own codes (those without a parameter are complete keys).
namespace error_codes {
inline constexpr std::string_view kSidecarMissing = "sidecar_missing";
inline constexpr std::string_view kSidecarBlocked = "sidecar_blocked";
inline constexpr std::string_view kPortInUse = "port_in_use";
inline constexpr std::string_view kScanStuck = "scan_stuck";
inline constexpr std::string_view kRetryFailed = "retry_failed";
inline constexpr std::string_view kAria2Unrecoverable = "aria2_unrecoverable";
inline constexpr std::string_view kAutoResumeFailed = "auto_resume_failed";
inline constexpr std::string_view kUnknown = "unknown";
}  // namespace error_codes

// "download.error.{code}" without a parameter.
std::string error_key(std::string_view code);

// "download.error.{code}|raw={raw}", the raw text with "|" turned into "/" and line feeds and
// carriage returns into spaces, so the text cannot add parameters of its own. Nothing else changes
// and nothing is shortened.
std::string error_key_with_raw(std::string_view code, std::string_view raw);

// "download.error.port_in_use|port={port}".
std::string port_in_use_key(std::uint16_t port);

// A code from the words of an error message (full Unicode lower-casing, then groups of phrases
// tested in a fixed order); none when no group matches.
std::optional<std::string_view> classify_error_text(std::string_view message);

// The key for an error object of the agent: its numeric code (only 2 to 32, and only the listed
// ones), else the words of the message, else "unknown"; the message travels as "raw".
std::string classify_aria2_error(std::int64_t code, std::string_view message);

// The code of a key: the text after the prefix up to the first "|"; none when the text does not
// start with the prefix (such as the bare "cancelled").
std::optional<std::string_view> error_key_code(std::string_view key);

}  // namespace velkarune::download
