#include "download/error_keys.h"

#include <initializer_list>
#include <memory>

#include <glib.h>

namespace velkarune::download {

namespace {

// The agent numbers a failure two ways: its RPC error objects, and a file's errorCode in a status
// record (its exit-status numbering). Each row gives a number's code in both, where it has one. The
// RPC column is used exactly as listed, also where the agent's own documentation gives a number
// another meaning; the status column follows the agent's exit statuses.
struct AgentNumberRow {
  std::int64_t number;
  std::optional<DownloadErrorCode> as_rpc_error;
  std::optional<DownloadErrorCode> as_exit_status;
};

using C = DownloadErrorCode;
constexpr std::optional<DownloadErrorCode> kNone = std::nullopt;

// Exit statuses without a row: 1 unknown, and what a Metalink download of ours never meets.
constexpr AgentNumberRow kAgentNumbers[] = {
    {2, C::Timeout, C::Timeout},
    {3, C::ResourceNotFound, C::ResourceNotFound},
    {4, C::Network, C::ResourceNotFound},  // status 4: --max-file-not-found reached
    {5, C::Protocol, C::Timeout},          // status 5: slower than --lowest-speed-limit
    {6, kNone, C::Network},
    {7, C::Protocol, kNone},
    {8, C::Protocol, C::CannotResume},  // status 8: the server cannot resume where it must
    {9, C::CannotResume, C::DiskFull},
    {10, C::DiskFull, C::CannotResume},  // status 10: piece length differs from the control file
    {13, C::FileAlreadyExists, C::FileAlreadyExists},
    {14, C::RenameFailed, C::RenameFailed},
    // 15 to 18: open, create, input/output, create a folder.
    {15, C::WriteFailure, C::WriteFailure},
    {16, C::WriteFailure, C::WriteFailure},
    {17, C::WriteFailure, C::WriteFailure},
    {18, C::WriteFailure, C::WriteFailure},
    {19, C::Dns, C::Dns},
    // 22: an unexpected HTTP answer; 23: too many redirects.
    {22, C::Server, C::Server},
    {23, C::Server, C::Server},
    {24, C::Auth, C::Auth},
    {26, C::WriteFailure, kNone},
    {28, C::DiskFull, kNone},
    {29, C::ServiceUnavailable, C::ServiceUnavailable},
    {32, C::Checksum, C::Checksum},
};

// Full Unicode lower-casing; bytes that are not UTF-8 become U+FFFD first.
std::string unicode_lower(std::string_view text) {
  std::unique_ptr<char, decltype(&g_free)> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
  std::unique_ptr<char, decltype(&g_free)> lower(g_utf8_strdown(valid.get(), -1), &g_free);
  return std::string(lower.get());
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<DownloadErrorCode> code_for_agent_number(std::int64_t number,
                                                       AgentNumbering numbering) {
  for (const AgentNumberRow& row : kAgentNumbers) {
    if (row.number == number)
      return numbering == AgentNumbering::RpcError ? row.as_rpc_error : row.as_exit_status;
  }
  return std::nullopt;
}

std::optional<DownloadErrorCode> classify_error_text(std::string_view message) {
  const std::string lower = unicode_lower(message);
  const std::string_view text = lower;
  if (contains_any(text, {"ssl", "tls"})) {
    // Only a certificate that did not verify is told as one (a wrong clock, a proxy: trying again
    // does not mend it). A handshake cut by the line (a reset, a pull error) is a network fault
    // and is tried again. The phrases are the agent's verification texts with GnuTLS and OpenSSL.
    if (contains_any(text, {"certificate", "not signed by known authorities", "issuer", "revoked",
                            "insecure algorithm", "not activated", "expired", "self-signed",
                            "self signed", "hostname", "verify failed"})) {
      return DownloadErrorCode::Certificate;
    }
    return DownloadErrorCode::Network;
  }
  if (contains_any(text, {"certificate"})) return DownloadErrorCode::Certificate;
  if (contains_any(text, {"could not resolve", "name resolution", "getaddrinfo"}))
    return DownloadErrorCode::Dns;
  if (contains_any(text, {"no space", "disk full", "not enough disk"}))
    return DownloadErrorCode::DiskFull;
  if (contains_any(text, {"permission denied", "access is denied", "access denied"}))
    return DownloadErrorCode::WriteBlocked;
  if (contains_any(text, {"checksum", "hash"})) return DownloadErrorCode::Checksum;
  if (contains_any(text, {"could not open", "could not write", "could not create"}))
    return DownloadErrorCode::WriteFailure;
  if (contains_any(text, {"connection"}) && contains_any(text, {"refused", "reset"}))
    return DownloadErrorCode::Network;
  if (contains_any(text, {"connection timed out", "timeout"})) return DownloadErrorCode::Timeout;
  if (contains_any(text, {"503", "service unavailable"}))
    return DownloadErrorCode::ServiceUnavailable;
  if (contains_any(text, {"429", "too many requests"})) return DownloadErrorCode::RateLimited;
  if (contains_any(text, {"403", "forbidden", "unauthorized", "401"}))
    return DownloadErrorCode::Auth;
  if (contains_any(text, {"404", "not found"})) return DownloadErrorCode::ResourceNotFound;
  if (contains_any(text, {"redirect"})) return DownloadErrorCode::Server;
  return std::nullopt;
}

DownloadError classify_aria2_error(std::int64_t code, std::string_view message) {
  auto known = code_for_agent_number(code, AgentNumbering::RpcError);
  if (!known) known = classify_error_text(message);
  return DownloadError::with_raw(known.value_or(DownloadErrorCode::Unknown), message);
}

std::optional<std::string_view> error_key_code(std::string_view key) {
  if (!key.starts_with(kErrorKeyPrefix)) return std::nullopt;
  std::string_view rest = key.substr(kErrorKeyPrefix.size());
  return rest.substr(0, rest.find('|'));
}

}  // namespace velkarune::download
