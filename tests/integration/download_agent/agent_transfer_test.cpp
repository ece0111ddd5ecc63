// The agent client against the real agent: a Metalink document handed over with addMetalink, the
// transfer from a content server of our own followed through a tellStatus multicall, and the
// per-download multicalls.

#include <gtest/gtest.h>
#include <glib.h>
#include <httplib.h>

#include "agent_world.h"
#include "download/agent_client.h"

namespace velkarune::testing {
namespace {

std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

Json status_call(const std::string& token, const std::string& gid) {
  return {{"methodName", "aria2.tellStatus"},
          {"params", Json::array({token, gid,
                                  Json::array({"status", "gid", "completedLength", "totalLength", "downloadSpeed",
                                               "errorMessage", "verifyIntegrityPending"})})}};
}

TEST(DownloadAgentTransfer, MetalinkHandedOverAndFollowedToCompletion) {
  std::string content(300'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  httplib::Server server;
  server.Get("/blob.bin", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(content, "application/octet-stream");
  });
  const int content_port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  AgentWorld world;
  ASSERT_TRUE(world.call("aria2_version").ok);
  const auto& client = *world.service()->rpc;
  TempDir install;
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
      "  <file name=\"Data/blob.bin\">\n"
      "    <size>" + std::to_string(content.size()) + "</size>\n"
      "    <hash type=\"sha-256\">" + sha256_hex(content) + "</hash>\n"
      "    <url priority=\"1\">http://127.0.0.1:" + std::to_string(content_port) + "/blob.bin</url>\n"
      "  </file>\n"
      "</metalink>\n";
  Json options = {{"dir", install.path().string()}, {"check-integrity", "true"}, {"continue", "true"},
                  {"allow-overwrite", "true"}, {"auto-file-renaming", "false"}, {"file-allocation", "none"}};
  auto gids = world.run(download::aria2_rpc_call_with_token<std::vector<std::string>>(
      client, "aria2.addMetalink", Json::array({base64(document), options})));
  ASSERT_TRUE(gids.ok()) << gids.error().text();
  ASSERT_EQ(gids->size(), 1u);
  const std::string gid = gids->front();

  download::TellStatusResp last;
  ASSERT_TRUE(eventually([&] {
    Json calls = Json::array({status_call(client.token_param, gid)});
    auto lists = world.run(download::aria2_rpc_call<download::StatusLists>(client, "system.multicall", Json::array({calls})));
    if (!lists.ok() || lists->size() != 1 || lists->front().size() != 1) return false;
    last = lists->front().front();
    return last.status == "complete" || last.status == "error";
  }));
  EXPECT_EQ(last.status, "complete");
  EXPECT_EQ(last.gid, gid);
  EXPECT_EQ(last.completed_length, std::to_string(content.size()));
  EXPECT_EQ(last.total_length, std::to_string(content.size()));
  EXPECT_EQ(read_text(install / "Data" / "blob.bin"), content);

  // Refusals of single calls inside a multicall (a finished GID cannot be paused) are not errors.
  EXPECT_TRUE(world.run(download::aria2_rpc_multicall(client, "aria2.pause", {gid})).ok());
  // A GID the agent does not know answers an error object for its call: the whole poll is unreadable.
  Json calls = Json::array({status_call(client.token_param, gid), status_call(client.token_param, "ffffffffffffffff")});
  auto spoiled = world.run(download::aria2_rpc_call<download::StatusLists>(client, "system.multicall", Json::array({calls})));
  ASSERT_FALSE(spoiled.ok());
  EXPECT_TRUE(spoiled.error().text().starts_with("aria2 RPC decode: ")) << spoiled.error().text();
  // The agent answers its refusals with status 400 and an error object, which is what is read.
  download::Aria2Client stranger = client;
  stranger.token_param = "token:wrong";
  auto refused = world.run(download::aria2_get_version(stranger));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "download.error.auth|raw=Unauthorized");
  auto unknown = world.run(download::aria2_rpc_call_with_token<Json>(
      client, "aria2.tellStatus", Json::array({"ffffffffffffffff"})));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "download.error.resource_not_found|raw=GID ffffffffffffffff is not found");
  auto bad_option = world.run(download::aria2_change_global_option(client, {{"max-concurrent-downloads", "x"}}));
  ASSERT_FALSE(bad_option.ok());
  EXPECT_EQ(bad_option.error().text(),
            "download.error.unknown|raw=We encountered a problem while processing the option '--max-concurrent-downloads'.");

  server.stop();
  serving.join();
}

}  // namespace
}  // namespace velkarune::testing
