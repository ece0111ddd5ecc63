/*
 * Fixes the text form of download errors and the rules that choose their code. A key is
 * "download.error." plus the code's name, with an optional parameter after a bar.
 * classify_aria2_error goes by number first and by the message's words second, classify_error_text
 * goes by words alone, and error_key_code reads the name back out of a finished key.
 */
#include "download/error_keys.h"

#include <gtest/gtest.h>

namespace velkarune::download {
namespace {

// A bar starts a parameter, so one inside raw text becomes a slash, and CR and LF become a space
// each: "a|b\r\nc" gives "a/b  c" with two spaces.
TEST(ErrorKeys, RawTextCannotAddParameters) {
  using Code = DownloadErrorCode;
  EXPECT_EQ(DownloadError::with_raw(Code::Dns, "a|b\r\nc").key(), "download.error.dns|raw=a/b  c");
  // "=" and non-ASCII letters stay; nothing is shortened.
  EXPECT_EQ(DownloadError::with_raw(Code::Unknown, "k=v Überlauf").key(),
            "download.error.unknown|raw=k=v Überlauf");
  // Empty raw text still writes "raw=", unlike a code made with of(), which has no parameter.
  EXPECT_EQ(DownloadError::with_raw(Code::Unknown, "").key(), "download.error.unknown|raw=");
  EXPECT_EQ(DownloadError::port_in_use(16800).key(), "download.error.port_in_use|port=16800");
  EXPECT_EQ(DownloadError::of(Code::SidecarMissing).key(), "download.error.sidecar_missing");
}

struct AgentCase {
  std::int64_t number;
  const char* message;
  const char* key;
};

// Number 19 gives dns whatever the message says. -32602 decides nothing by itself, so
// "Unauthorized" leads to auth and unlisted words to unknown. Matching ignores case, but the raw
// text keeps the case it came with.
TEST(ErrorKeys, AgentErrorsByNumberThenWords) {
  const AgentCase cases[] = {
      {19, "anything at all", "download.error.dns|raw=anything at all"},
      {6, "Connection RESET by peer", "download.error.network|raw=Connection RESET by peer"},
      {1, "nothing listed here", "download.error.unknown|raw=nothing listed here"},
      {-32602, "nothing listed here", "download.error.unknown|raw=nothing listed here"},
      {-32602, "Unauthorized", "download.error.auth|raw=Unauthorized"},
      {9, "", "download.error.cannot_resume|raw="},
      {10, "", "download.error.disk_full|raw="},
      {8, "", "download.error.protocol|raw="},
      {32, "", "download.error.checksum|raw="},
      {26, "", "download.error.write_failure|raw="},
      {29, "", "download.error.service_unavailable|raw="},
      // Numbers without a row fall back to the words, then to "unknown".
      {11, "", "download.error.unknown|raw="},
      {31, "", "download.error.unknown|raw="},
      {33, "", "download.error.unknown|raw="},
      {0, "", "download.error.unknown|raw="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_aria2_error(c.number, c.message).key(), c.key)
        << c.number << " " << c.message;
  }
}

struct TextCase {
  const char* message;
  // The bare code name; nullopt means no words matched, which classify_aria2_error reports as
  // unknown.
  std::optional<std::string_view> code;
};

TEST(ErrorKeys, WordsInTheirOrder) {
  // The order of the word groups decides when a message fits several: "404 after redirect" is
  // resource_not_found although redirects alone give server, and "SSL handshake timeout" is
  // network, not timeout. Words of one group may stand in either order, as in "refused: the
  // connection", but "connection" without a partner matches nothing. Bytes that are not valid
  // UTF-8 must pass through without a match.
  const TextCase cases[] = {
      // A TLS failure is a certificate fault only when the certificate did not verify; any
      // other (a handshake the line cut) is a network fault, tried again.
      {"SSL/TLS handshake failure:  `not signed by known authorities or invalid' `issuer is not "
       "known'",
       "certificate"},
      {"SSL/TLS handshake failure: `expired'", "certificate"},
      {"SSL/TLS handshake failure: certificate verify failed", "certificate"},
      {"SSL/TLS handshake failure: self-signed certificate", "certificate"},
      {"SSL/TLS handshake failure: hostname does not match", "certificate"},
      {"Certificate type must be X509", "certificate"},
      {"SSL/TLS handshake failure: Error in the pull function.", "network"},
      {"SSL/TLS handshake failure: The TLS connection was non-properly terminated.", "network"},
      {"SSL handshake timeout", "network"},  // group 1 before group 8
      {"404 after redirect", "resource_not_found"},
      {"Could Not Resolve host", "dns"},
      {"getaddrinfo failed", "dns"},
      {"No space left on device", "disk_full"},
      {"Permission denied", "write_blocked"},
      {"Access is denied.", "write_blocked"},
      {"Checksum error", "checksum"},
      {"piece HASH mismatch", "checksum"},
      {"could not create file", "write_failure"},
      {"refused: the connection", "network"},
      {"connection lost", std::nullopt},
      {"connection timed out", "timeout"},
      {"HTTP 503", "service_unavailable"},
      {"Too Many Requests", "rate_limited"},
      {"forbidden", "auth"},
      {"401", "auth"},
      {"file not found", "resource_not_found"},
      {"too many redirects", "server"},
      {"", std::nullopt},
      // Full Unicode lower-casing: the capital sharp s and accented capitals fold.
      {"ÜBER CONNECTION RESET", "network"},
      {"\xff\xfe bad bytes", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto code = classify_error_text(c.message);
    // Compares names instead of enum values, with no match on both sides counting as equal.
    EXPECT_EQ(code ? std::optional(error_info(*code).name) : std::nullopt, c.code) << c.message;
  }
}

// The name ends at the first bar, so a later one in the raw text does no harm; text without the
// "download.error." prefix has no code.
TEST(ErrorKeys, CodeOfAKey) {
  EXPECT_EQ(error_key_code("download.error.dns|raw=x|y"), "dns");
  EXPECT_EQ(error_key_code("download.error.sidecar_missing"), "sidecar_missing");
  EXPECT_EQ(error_key_code("cancelled"), std::nullopt);
}

}  // namespace
}  // namespace velkarune::download
