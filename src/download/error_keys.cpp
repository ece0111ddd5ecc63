#include "download/error_keys.h"

#include <initializer_list>
#include <memory>

#include <glib.h>

namespace velkarune::download {

namespace {

// The agent's numeric codes that have a code of ours. Used exactly as listed, also where the
// agent's own documentation gives a number another meaning.
std::optional<DownloadErrorCode> code_for_agent_number(std::int64_t number) {
  switch (number) {
    case 2:
      return DownloadErrorCode::Timeout;
    case 3:
      return DownloadErrorCode::ResourceNotFound;
    case 4:
      return DownloadErrorCode::Network;
    case 5:
    case 7:
    case 8:
      return DownloadErrorCode::Protocol;
    case 9:
      return DownloadErrorCode::CannotResume;
    case 10:
      return DownloadErrorCode::DiskFull;
    case 13:
      return DownloadErrorCode::FileAlreadyExists;
    case 14:
      return DownloadErrorCode::RenameFailed;
    case 15:
    case 16:
    case 17:
    case 18:
      return DownloadErrorCode::WriteFailure;
    case 19:
      return DownloadErrorCode::Dns;
    case 22:
    case 23:
      return DownloadErrorCode::Server;
    case 24:
      return DownloadErrorCode::Auth;
    case 26:
      return DownloadErrorCode::WriteFailure;
    case 28:
      return DownloadErrorCode::DiskFull;
    case 29:
      return DownloadErrorCode::ServiceUnavailable;
    case 32:
      return DownloadErrorCode::Checksum;
    default:
      return std::nullopt;
  }
}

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
  auto known = code_for_agent_number(code);
  if (!known) known = classify_error_text(message);
  return DownloadError::with_raw(known.value_or(DownloadErrorCode::Unknown), message);
}

std::optional<std::string_view> error_key_code(std::string_view key) {
  if (!key.starts_with(kErrorKeyPrefix)) return std::nullopt;
  std::string_view rest = key.substr(kErrorKeyPrefix.size());
  return rest.substr(0, rest.find('|'));
}

}  // namespace velkarune::download
