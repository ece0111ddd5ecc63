#include "download/try_causes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkarune::download {
namespace {

// aria2c 1.36's standard output as the capture receives it, colour codes included: a certificate
// that does not verify on two addresses, a refused connection (its cause on the Exception line
// itself), a failed name resolution, and a full disk (a cache flush block outside any try first).
constexpr const char* kOutput[] = {
    "",
    "12/17 00:42:07 [\x1b[1;32mNOTICE\x1b[0m] IPv4 RPC: listening on TCP port 57887",
    "",
    "12/17 00:42:08 [\x1b[1;31mERROR\x1b[0m] CUID#10 - Download aborted. "
    "URI=https://127.0.0.1:49475/Data/file.bin",
    "Exception: [AbstractCommand.cc:351] errorCode=1 URI=https://127.0.0.1:49475/Data/file.bin",
    "  -> [SocketCore.cc:1018] errorCode=1 SSL/TLS handshake failure:  `not signed by known "
    "authorities or invalid' "
    "`issuer is not known'",
    "",
    "12/17 00:42:08 [\x1b[1;31mERROR\x1b[0m] CUID#11 - Download aborted. "
    "URI=https://proxy.test/Data/file.bin",
    "Exception: [AbstractCommand.cc:351] errorCode=1 URI=https://proxy.test/Data/file.bin",
    "  -> [SocketCore.cc:1018] errorCode=1 SSL/TLS handshake failure: expired",
    "",
    "12/17 00:42:08 [\x1b[1;32mNOTICE\x1b[0m] Download GID#c358d2d263a0015a not complete: "
    "dl/Data/file.bin",
    "",
    "12/17 00:44:44 [\x1b[1;31mERROR\x1b[0m] CUID#7 - Download aborted. "
    "URI=http://127.0.0.1:9/Wow.exe",
    "Exception: [AbstractCommand.cc:856] errorCode=1 Failed to establish connection, cause: "
    "Connection refused",
    "",
    "12/17 00:44:44 [\x1b[1;31mERROR\x1b[0m] CUID#7 - Download aborted. "
    "URI=http://nonexistent.invalid/Wow.exe",
    "Exception: [AbstractCommand.cc:351] errorCode=19 URI=http://nonexistent.invalid/Wow.exe",
    "  -> [AbstractCommand.cc:789] errorCode=19 CUID#7 - Name resolution for nonexistent.invalid "
    "failed:Domain name "
    "not found",
    "",
    "12/17 00:44:44 [\x1b[1;31mERROR\x1b[0m] Error when trying to flush write cache",
    "Exception: [AbstractDiskWriter.cc:453] errNum=28 errorCode=9 Failed to write into the file "
    "/g/big.MPQ, cause: "
    "No space left on device",
    "12/17 00:44:44 [\x1b[1;31mERROR\x1b[0m] CUID#8 - Download aborted. "
    "URI=http://127.0.0.1:5/big.MPQ",
    "Exception: [AbstractCommand.cc:403] errorCode=9 URI=http://127.0.0.1:5/big.MPQ",
    "  -> [DownloadCommand.cc:124] errorCode=9 Write disk cache flush failure index=0",
};

TEST(TryCauses, TheInnermostCauseOfEachAbandonedAddress) {
  TryCauses causes;
  for (const char* line : kOutput) causes.take_line(line);
  struct Case {
    std::vector<std::string> addresses;
    std::optional<TryCause> cause;
  };
  const Case cases[] = {
      // Of a file's addresses, the one that failed last tells.
      {{"https://127.0.0.1:49475/Data/file.bin", "https://proxy.test/Data/file.bin"},
       TryCause{1, "SSL/TLS handshake failure: expired"}},
      {{"http://127.0.0.1:9/Wow.exe"},
       TryCause{1, "Failed to establish connection, cause: Connection refused"}},
      {{"http://nonexistent.invalid/Wow.exe"},
       TryCause{19, "Name resolution for nonexistent.invalid failed:Domain name not found"}},
      // The flush block outside any try is not a try's cause; the try's own block is.
      {{"http://127.0.0.1:5/big.MPQ"}, TryCause{9, "Write disk cache flush failure index=0"}},
      {{"http://127.0.0.1:5/other.MPQ"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(causes.take(c.addresses), c.cause) << c.addresses[0];
  // Taken means gone: both addresses of the first file, not only the one that told.
  EXPECT_EQ(causes.take({"https://127.0.0.1:49475/Data/file.bin"}), std::nullopt);
  EXPECT_EQ(causes.take({"http://127.0.0.1:9/Wow.exe"}), std::nullopt);
}

TEST(TryCauses, ABlockEndsAtTheFirstOtherLineAndTheOldestCausesGoFirst) {
  TryCauses causes;
  causes.take_line("[ERROR] CUID#3 - Download aborted. URI=http://a/x");
  causes.take_line("");
  // An exception without a try of its own does not join the ended block.
  causes.take_line("Exception: [SocketCore.cc:1] errorCode=1 SSL/TLS handshake failure");
  EXPECT_EQ(causes.take({"http://a/x"}), std::nullopt);

  // A cause taken while its block is still being read is not brought back by the block's rest.
  causes.take_line("[ERROR] CUID#4 - Download aborted. URI=http://b/x");
  causes.take_line("Exception: [AbstractCommand.cc:856] errorCode=1 Got EOF from the server.");
  EXPECT_EQ(causes.take({"http://b/x"}), (TryCause{1, "Got EOF from the server."}));
  causes.take_line("  -> [SocketCore.cc:1] errorCode=1 deeper");
  EXPECT_EQ(causes.take({"http://b/x"}), std::nullopt);

  for (std::size_t i = 0; i <= TryCauses::kKept; ++i) {
    causes.take_line("[ERROR] CUID#5 - Download aborted. URI=http://c/" + std::to_string(i));
    causes.take_line("Exception: [AbstractCommand.cc:1] errorCode=2 Timeout.");
  }
  EXPECT_EQ(causes.take({"http://c/0"}), std::nullopt);
  EXPECT_EQ(causes.take({"http://c/1"}), (TryCause{2, "Timeout."}));
}

// The output the agent wrote before reporting a failure may still be in its pipe: take reads it
// first.
TEST(TryCauses, TakeCatchesUpWithTheCaptureFirst) {
  TryCauses causes;
  std::vector<std::string> unread = {
      "[ERROR] CUID#6 - Download aborted. URI=http://d/x",
      "Exception: [AbstractCommand.cc:1] errorCode=24 Authorization failed."};
  causes.set_catch_up([&] {
    for (const auto& line : unread) causes.take_line(line);
    unread.clear();
  });
  EXPECT_EQ(causes.take({"http://d/x"}), (TryCause{24, "Authorization failed."}));
  EXPECT_TRUE(unread.empty());
}

}  // namespace
}  // namespace velkarune::download
