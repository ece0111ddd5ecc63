#include "download/error_keys.h"

#include <initializer_list>
#include <memory>

#include <fmt/format.h>
#include <glib.h>

namespace velkarune::download {

namespace {

// The agent's numeric codes that have a code of ours. Used exactly as listed, also where the
// agent's own documentation gives a number another meaning.
std::optional<std::string_view> code_for_agent_number(std::int64_t number) {
  switch (number) {
    case 2: return "timeout";
    case 3: return "resource_not_found";
    case 4: return "network";
    case 5:
    case 7:
    case 8: return "protocol";
    case 9: return "cannot_resume";
    case 10: return "disk_full";
    case 13: return "file_already_exists";
    case 14: return "rename_failed";
    case 15:
    case 16:
    case 17:
    case 18: return "write_failure";
    case 19: return "dns";
    case 22:
    case 23: return "server";
    case 24: return "auth";
    case 26: return "write_failure";
    case 28: return "disk_full";
    case 29: return "service_unavailable";
    case 32: return "checksum";
    default: return std::nullopt;
  }
}

// Full Unicode lower-casing; bytes that are not UTF-8 become U+FFFD first.
std::string unicode_lower(std::string_view text) {
  std::unique_ptr<char, decltype(&g_free)> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())),
                                                 &g_free);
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

std::string error_key(std::string_view code) { return fmt::format("{}{}", kErrorKeyPrefix, code); }

std::string error_key_with_raw(std::string_view code, std::string_view raw) {
  std::string sanitised(raw);
  for (char& c : sanitised) {
    if (c == '|') c = '/';
    else if (c == '\n' || c == '\r') c = ' ';
  }
  return fmt::format("{}{}|raw={}", kErrorKeyPrefix, code, sanitised);
}

std::string port_in_use_key(std::uint16_t port) {
  return fmt::format("{}{}|port={}", kErrorKeyPrefix, error_codes::kPortInUse, port);
}

std::optional<std::string_view> classify_error_text(std::string_view message) {
  const std::string lower = unicode_lower(message);
  const std::string_view text = lower;
  if (contains_any(text, {"certificate", "ssl", "tls"})) return "certificate";
  if (contains_any(text, {"could not resolve", "name resolution", "getaddrinfo"})) return "dns";
  if (contains_any(text, {"no space", "disk full", "not enough disk"})) return "disk_full";
  if (contains_any(text, {"permission denied", "access is denied", "access denied"})) return "write_blocked";
  if (contains_any(text, {"checksum", "hash"})) return "checksum";
  if (contains_any(text, {"could not open", "could not write", "could not create"})) return "write_failure";
  if (contains_any(text, {"connection"}) && contains_any(text, {"refused", "reset"})) return "network";
  if (contains_any(text, {"connection timed out", "timeout"})) return "timeout";
  if (contains_any(text, {"503", "service unavailable"})) return "service_unavailable";
  if (contains_any(text, {"429", "too many requests"})) return "rate_limited";
  if (contains_any(text, {"403", "forbidden", "unauthorized", "401"})) return "auth";
  if (contains_any(text, {"404", "not found"})) return "resource_not_found";
  if (contains_any(text, {"redirect"})) return "server";
  return std::nullopt;
}

std::string classify_aria2_error(std::int64_t code, std::string_view message) {
  auto known = code_for_agent_number(code);
  if (!known) known = classify_error_text(message);
  return error_key_with_raw(known.value_or(error_codes::kUnknown), message);
}

std::optional<std::string_view> error_key_code(std::string_view key) {
  if (!key.starts_with(kErrorKeyPrefix)) return std::nullopt;
  std::string_view rest = key.substr(kErrorKeyPrefix.size());
  return rest.substr(0, rest.find('|'));
}

}  // namespace velkarune::download
