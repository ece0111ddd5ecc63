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

std::optional<DownloadErrorCode> code_for_exit_status(std::int64_t number) {
  return code_for_agent_number(number, AgentNumbering::ExitStatus);
}

// The code of a failure the agent numbered this way: the table, the words of the message where the
// number is vague, none when neither names one.
std::optional<DownloadErrorCode> classify_agent_failure(std::int64_t number,
                                                        std::string_view message) {
  const auto listed = code_for_exit_status(number);
  if (number >= 15 && number <= 18) {
    // "Failed to open the file …, cause: No space left on device": the file's path stays out of it.
    const auto words = classify_error_text(message);
    if (words == DownloadErrorCode::DiskFull || words == DownloadErrorCode::WriteBlocked)
      return words;
    return listed;
  }
  if (listed && number != kBadHttpResponse) return listed;
  // "The response status is not successful. status=429" says more than 22 does.
  if (auto words = classify_error_text(message)) return words;
  return listed;
}

}  // namespace

DownloadError file_error(const TellStatusResp& record, const std::optional<TryCause>& printed) {
  const std::string message = record.error_message
                                  ? *record.error_message
                                  : fmt::format("aria2 reported error on gid {}", record.gid);
  const auto number = status_number(record);
  const bool vague = !number || *number == kUnknownError || *number == kBadHttpResponse ||
                     !code_for_exit_status(*number);
  if (vague && printed) {
    if (auto code = classify_agent_failure(printed->number, printed->message)) {
      return DownloadError::with_raw(*code, printed->message);
    }
  }
  const auto code =
      number ? classify_agent_failure(*number, message) : classify_error_text(message);
  if (code) return DownloadError::with_raw(*code, message);
  // Every address failed and nothing more telling was printed (a dropped body, bytes that never
  // matched a piece hash): worth another try.
  if (number == kUnknownError && message == kNoUriAvailable)
    return DownloadError::with_raw(DownloadErrorCode::Network, message);
  return DownloadError::with_raw(DownloadErrorCode::Unknown, message);
}

}  // namespace velkarune::download
