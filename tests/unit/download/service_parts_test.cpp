/*
 * Checks the pieces used to start the download agent and to explain its end: the bounded buffer of
 * its output, its command line, the secret for its RPC and the probe of its port. Each is called
 * directly, without launching an agent. Only the port probe touches the system's network, through
 * a fake listener on the loopback interface.
 */
#include "download/service_internal.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/loopback_sockets.h"

#include "fake_agent_rpc.h"

namespace velkarune::download {
namespace {

TEST(AgentOutputBuffer, KeepsTheLastFiftyLinesWithTheirTags) {
  OutputBuffer buffer;
  for (int i = 1; i <= 51; ++i)
    push_output_line(buffer, i % 2 ? "out" : "err", "line " + std::to_string(i));
  ASSERT_EQ(buffer.lines.size(), 50u);
  EXPECT_EQ(buffer.lines.front(), "[err] line 2");
  EXPECT_EQ(buffer.lines.back(), "[out] line 51");
}

// A new install prints a checksum line and a blank line per file; a crash after a few hundred
// files must still show what came before it.
TEST(AgentOutputBuffer, KeepsTheCauseOfAnEndOverTheLinesOfANewInstall) {
  OutputBuffer buffer;
  push_output_line(buffer, "out",
                   "12/17 12:52:32 [ERROR] CUID#7 - Download aborted. URI=http://127.0.0.1:9/a");
  push_output_line(
      buffer, "out",
      "Exception: [AbstractCommand.cc:856] errorCode=1 Failed to establish connection");
  // Each round pushes three lines, 600 in all against a limit of 50, so keeping even these alone
  // would push out the two lines that tell the cause.
  for (int i = 0; i < 200; ++i) {
    push_output_line(buffer, "out", "");
    // The colour codes sit inside the brackets, so this line does not contain the plain text
    // [ERROR]; it must be recognised as checksum noise all the same.
    push_output_line(buffer, "out",
                     "12/17 12:52:32 [\x1b[1;31mERROR\x1b[0m] Checksum error detected. file=/g/f" +
                         std::to_string(i));
    // A space and a carriage return count as blank too, not just the empty string.
    push_output_line(buffer, "out", " \r");
  }
  push_output_line(buffer, "err",
                   "terminate called after throwing an instance of 'std::bad_alloc'");
  const std::deque<std::string> expected = {
      "[out] 12/17 12:52:32 [ERROR] CUID#7 - Download aborted. URI=http://127.0.0.1:9/a",
      "[out] Exception: [AbstractCommand.cc:856] errorCode=1 Failed to establish connection",
      "[err] terminate called after throwing an instance of 'std::bad_alloc'"};
  EXPECT_EQ(buffer.lines, expected);
}

TEST(AgentStart, ArgumentsInTheirOrderWithTheSecretKeptOffTheCommandLine) {
  Aria2Config config;
  config.rpc_port = 16800;
  // As long as a real secret and easy to spot: it must appear in none of the arguments, which name
  // only the path of the configuration file.
  config.rpc_secret = std::string(64, 'a');
  // The whole list is compared, so an argument added, dropped or moved in agent_arguments needs
  // the same change here.
  const std::vector<std::string> expected = {"--enable-rpc",
                                             "--rpc-listen-all=false",
                                             "--rpc-listen-port=16800",
                                             "--conf-path=/run/x/secret",
                                             "--disable-ipv6=true",
                                             "--enable-async-dns=true",
                                             "--auto-file-renaming=false",
                                             "--check-certificate=true",
                                             "--continue=true",
                                             "--max-tries=0",
                                             "--retry-wait=10",
                                             "--rpc-save-upload-metadata=false",
                                             "--max-download-result=1000000",
                                             "--show-console-readout=false",
                                             "--summary-interval=0",
                                             "--console-log-level=warn",
                                             "--max-connection-per-server=8",
                                             "--split=8",
                                             "--min-split-size=104857600",
                                             "--max-concurrent-downloads=1",
                                             "--rpc-max-request-size=8388608"};
  EXPECT_EQ(agent_arguments(config, "/run/x/secret"), expected);
}

TEST(AgentStart, SecretsAreFreshHex) {
  auto first = random_rpc_secret();
  auto second = random_rpc_secret();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->size(), 64u);
  // Only lowercase digits pass; 64 of them spell 32 bytes. The failing text is printed to show
  // which character broke the rule.
  EXPECT_TRUE(std::all_of(first->begin(), first->end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  })) << *first;
  EXPECT_NE(*first, *second);
}

TEST(AgentStart, PortProbeSeesOnlyAListener) {
  // Declared outside the block because the number is needed after the listener is gone: the same
  // port must accept while the listener lives and refuse once its destructor has run.
  int port = 0;
  {
    testing::FakeAgentRpc listener;
    port = listener.port();
    EXPECT_TRUE(platform::loopback_port_accepts(static_cast<std::uint16_t>(port), kPortProbeLimit));
  }
  EXPECT_FALSE(platform::loopback_port_accepts(static_cast<std::uint16_t>(port), kPortProbeLimit));
}

}  // namespace
}  // namespace velkarune::download
