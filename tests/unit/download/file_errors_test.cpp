/*
 * Checks how file_error turns the agent's status record for a failed download, with the cause the
 * agent may have printed, into one error key of the form "code|raw=message". A status number that
 * names a cause decides by itself, a vague one gives way to the printed cause, and without a
 * usable number the message's words are searched. Each row of the table feeds one record through
 * that choice.
 */
#include "download/file_errors.h"

#include <gtest/gtest.h>

namespace velkarune::download {
namespace {

TEST(FileErrors, TheStatusNumberIsTheAgentsExitStatusAndAPrintedCauseTellsWhatItHides) {
  struct Case {
    std::optional<std::string> number;
    std::string message;
    // The cause printed by the agent, as a number and a text; std::nullopt when nothing was
    // printed.
    std::optional<TryCause> printed;
    std::string key;
  };
  const std::string no_uri = "No URI available.";
  // The raw part shows which text decided. For "22" with a printed "status=429" the key is
  // rate_limited and raw is the printed text; with nothing printed, "22" becomes server and raw
  // stays "No URI available.". In the "/g/404/hash.MPQ" row, 404 is only a folder name, so
  // "Permission denied" has to win. "x9" must not be read as 9, which would give disk_full, and
  // "Could Not Resolve" shows that words match in any letter case.
  const Case cases[] = {
      // What the agent reports for a full disk, and for a control file of another piece length.
      {"9", "Write disk cache flush failure index=0", std::nullopt,
       "download.error.disk_full|raw=Write disk cache flush failure index=0"},
      {"10", "piece length differs", std::nullopt,
       "download.error.cannot_resume|raw=piece length differs"},
      {"8", "resume not supported", std::nullopt,
       "download.error.cannot_resume|raw=resume not supported"},
      {"6", "network problem", std::nullopt, "download.error.network|raw=network problem"},
      // A number that names the cause keeps the status's own text.
      {"19", no_uri, TryCause{19, "Name resolution for a.test failed"},
       "download.error.dns|raw=No URI available."},
      {"3", no_uri, std::nullopt, "download.error.resource_not_found|raw=No URI available."},
      {"29", no_uri, std::nullopt, "download.error.service_unavailable|raw=No URI available."},
      // 1 and 22 hide it: the printed cause tells, with its message.
      {"1", no_uri, TryCause{1, "SSL/TLS handshake failure: `issuer is not known'"},
       "download.error.certificate|raw=SSL/TLS handshake failure: `issuer is not known'"},
      {"1", no_uri, TryCause{1, "Failed to establish connection, cause: Connection refused"},
       "download.error.network|raw=Failed to establish connection, cause: Connection refused"},
      {"22", no_uri, TryCause{22, "The response status is not successful. status=429"},
       "download.error.rate_limited|raw=The response status is not successful. status=429"},
      {"22", no_uri, TryCause{22, "The response status is not successful. status=403"},
       "download.error.auth|raw=The response status is not successful. status=403"},
      {"22", no_uri, TryCause{22, "The response status is not successful. status=500"},
       "download.error.server|raw=The response status is not successful. status=500"},
      {"22", no_uri, std::nullopt, "download.error.server|raw=No URI available."},
      // Nothing telling printed: every address failed, worth another try.
      {"1", no_uri, TryCause{1, "Got EOF from the server."},
       "download.error.network|raw=No URI available."},
      {"1", no_uri, std::nullopt, "download.error.network|raw=No URI available."},
      // A file operation's words may say more; its path may not.
      {"16", "Failed to open the file /g/404/hash.MPQ, cause: Permission denied", std::nullopt,
       "download.error.write_blocked|raw=Failed to open the file /g/404/hash.MPQ, cause: "
       "Permission denied"},
      {"17", "Failed to write into the file /g/x, cause: No space left on device", std::nullopt,
       "download.error.disk_full|raw=Failed to write into the file /g/x, cause: No space left on "
       "device"},
      {"15", "Failed to open the existing file /g/hash.MPQ, cause: I/O error", std::nullopt,
       "download.error.write_failure|raw=Failed to open the existing file /g/hash.MPQ, cause: I/O "
       "error"},
      // Without a number (or one not written as such), the words.
      {std::nullopt, "Could Not Resolve host", std::nullopt,
       "download.error.dns|raw=Could Not Resolve host"},
      {"x9", "odd", std::nullopt, "download.error.unknown|raw=odd"},
      {"11", "busy", std::nullopt, "download.error.unknown|raw=busy"},
  };
  for (const Case& c : cases) {
    TellStatusResp record;
    record.gid = "g";
    record.status = "error";
    record.error_code = c.number;
    record.error_message = c.message;
    // The number and message are streamed because the table's rows have no names; together they
    // point to the failing row.
    EXPECT_EQ(file_error(record, c.printed).key(), c.key)
        << c.number.value_or("none") << " " << c.message;
  }
  // A record with neither number nor message still needs a raw text, so one is built from the gid,
  // here "g".
  TellStatusResp silent;
  silent.gid = "g";
  silent.status = "error";
  EXPECT_EQ(file_error(silent, std::nullopt).key(),
            "download.error.unknown|raw=aria2 reported error on gid g");
}

}  // namespace
}  // namespace velkarune::download
