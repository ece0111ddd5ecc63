#include "download/file_errors.h"

#include <charconv>

#include <fmt/format.h>

#include "download/error_keys.h"

namespace velkarune::download {
namespace {

constexpr std::int64_t kUnknownError = 1;
constexpr std::int64_t kBadHttpResponse = 22;
constexpr std::string_view kNoUriAvailable = "No URI available.";

std::optional<std::int64_t> status_number(const TellStatusResp& record) {
  if (!record.error_code) return std::nullopt;
  const std::string& text = *record.error_code;
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::string_view> code_for_exit_status(std::int64_t number) {
  switch (number) {
    case 2: return "timeout";
    case 3:
    case 4: return "resource_not_found";  // 4: --max-file-not-found reached
    case 5: return "timeout";             // slower than --lowest-speed-limit
    case 6: return "network";
    case 8: return "cannot_resume";  // the server cannot resume where resuming is required
    case 9: return "disk_full";
    case 10: return "cannot_resume";  // piece length differs from the control file
    case 13: return "file_already_exists";
    case 14: return "rename_failed";
    case 15:
    case 16:
    case 17:
    case 18: return "write_failure";  // open, create, input/output, create a folder
    case 19: return "dns";
    case 22:
    case 23: return "server";  // an unexpected HTTP answer; too many redirects
    case 24: return "auth";
    case 29: return "service_unavailable";
    case 32: return "checksum";
    default: return std::nullopt;  // 1 unknown, and what a Metalink download of ours never meets
  }
}

std::optional<std::string_view> classify_agent_failure(std::int64_t number, std::string_view message) {
  const auto listed = code_for_exit_status(number);
  if (number >= 15 && number <= 18) {
    // "Failed to open the file …, cause: No space left on device": the file's path stays out of it.
    const auto words = classify_error_text(message);
    if (words == "disk_full" || words == "write_blocked") return words;
    return listed;
  }
  if (listed && number != kBadHttpResponse) return listed;
  // "The response status is not successful. status=429" says more than 22 does.
  if (auto words = classify_error_text(message)) return words;
  return listed;
}

std::string file_error_key(const TellStatusResp& record, const std::optional<TryCause>& printed) {
  const std::string message = record.error_message ? *record.error_message
                                                   : fmt::format("aria2 reported error on gid {}", record.gid);
  const auto number = status_number(record);
  const bool vague = !number || *number == kUnknownError || *number == kBadHttpResponse || !code_for_exit_status(*number);
  if (vague && printed) {
    if (auto code = classify_agent_failure(printed->number, printed->message)) {
      return error_key_with_raw(*code, printed->message);
    }
  }
  const auto code = number ? classify_agent_failure(*number, message) : classify_error_text(message);
  if (code) return error_key_with_raw(*code, message);
  // Every address failed and nothing more telling was printed (a dropped body, bytes that never
  // matched a piece hash): worth another try.
  if (number == kUnknownError && message == kNoUriAvailable) return error_key_with_raw("network", message);
  return error_key_with_raw(error_codes::kUnknown, message);
}

}  // namespace velkarune::download
