// The agent client against the real agent: a Metalink document handed over with addMetalink, the
// transfer from a content server of our own followed through a tellStatus multicall, and the
// per-download multicalls.

#include <map>

#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "agent_world.h"
#include "content_server.h"
#include "download/agent_client_internal.h"
#include "download/error_keys.h"
#include "download/metalink_internal.h"
#include "fixture_game.h"

namespace velkarune::testing {
namespace {

std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

Json status_call(const std::string& token, const std::string& gid) {
  return {
      {"methodName", "aria2.tellStatus"},
      {"params",
       Json::array({token, gid,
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
      "    <size>" +
      std::to_string(content.size()) +
      "</size>\n"
      "    <hash type=\"sha-256\">" +
      sha256_hex(content) +
      "</hash>\n"
      "    <url priority=\"1\">http://127.0.0.1:" +
      std::to_string(content_port) +
      "/blob.bin</url>\n"
      "  </file>\n"
      "</metalink>\n";
  Json options = {{"dir", install.path().string()},
                  {"check-integrity", "true"},
                  {"continue", "true"},
                  {"allow-overwrite", "true"},
                  {"auto-file-renaming", "false"},
                  {"file-allocation", "none"}};
  auto gids = world.run(download::aria2_rpc_call_with_token<std::vector<std::string>>(
      client, "aria2.addMetalink", Json::array({base64(document), options})));
  ASSERT_TRUE(gids.ok()) << gids.error().text();
  ASSERT_EQ(gids->size(), 1u);
  const std::string gid = gids->front();

  download::TellStatusResp last;
  ASSERT_TRUE(eventually([&] {
    Json calls = Json::array({status_call(client.token_param, gid)});
    auto lists = world.run(download::aria2_rpc_call<download::StatusLists>(
        client, "system.multicall", Json::array({calls})));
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
  // A GID the agent does not know answers an error object for its call: the whole poll is
  // unreadable.
  Json calls = Json::array(
      {status_call(client.token_param, gid), status_call(client.token_param, "ffffffffffffffff")});
  auto spoiled = world.run(download::aria2_rpc_call<download::StatusLists>(
      client, "system.multicall", Json::array({calls})));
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
  EXPECT_EQ(unknown.error().text(),
            "download.error.resource_not_found|raw=GID ffffffffffffffff is not found");
  auto bad_option =
      world.run(download::aria2_change_global_option(client, {{"max-concurrent-downloads", "x"}}));
  ASSERT_FALSE(bad_option.ok());
  EXPECT_EQ(bad_option.error().text(),
            "download.error.unknown|raw=We encountered a problem while processing the option "
            "'--max-concurrent-downloads'.");

  server.stop();
  serving.join();
}

// The real agent against the project's content server, one transfer per fault: what it reports in
// tellStatus (the monitor's keys plus errorCode), and the key the classifier makes of that. Under
// the agent's own --max-tries=0 only a 404 ends; a refused connection, a dropped body and wrong
// bytes are tried again for ever ("active", no code). With a bound on the tries they end with code
// 1 and "No URI available.", which the classifier cannot place.
TEST(DownloadAgentTransfer, FaultsAsTheRealAgentReportsThemAndTheKeysTheyGive) {
  TempDir served;
  TempDir install;
  std::map<std::string, download::ManifestEntry> entries;
  for (const char* name : {"missing.bin", "dropped.bin", "dropped-twice.bin", "wrong.bin",
                           "wrong-twice.bin", "refused.bin", "refused-once.bin"}) {
    auto file = fakes::write_generated_file(served / name, name, entries.size() + 1, 300'000);
    entries[name] = {file.path, file.sha256, file.size, file.chunk_hashes};
  }
  fakes::ContentServer content(served.path());
  content.set_fault("missing.bin", {.kind = fakes::ContentFault::NotFound});
  for (const char* name : {"dropped.bin", "dropped-twice.bin"}) {
    content.set_fault(name, {.kind = fakes::ContentFault::DropMidBody, .after_bytes = 1000});
  }
  for (const char* name : {"wrong.bin", "wrong-twice.bin"})
    content.set_fault(name, {.kind = fakes::ContentFault::WrongBytes});
  fakes::ContentServer refusing(served.path());
  refusing.set_refusing(true);  // connection refused, the port kept so nobody else takes it

  AgentWorld world;
  ASSERT_TRUE(world.call("aria2_version").ok);
  const auto& client = *world.service()->rpc;
  ASSERT_TRUE(
      world.run(download::aria2_change_global_option(client, {{"max-concurrent-downloads", "8"}}))
          .ok());

  // The install's hand-over: its Metalink document and options, and a bound on the tries if given.
  auto hand_over = [&](const std::string& name, const fakes::ContentServer& server,
                       const char* max_tries) {
    auto document = download::build_metalink({entries.at(name)}, {server.base_url()}, 104'857'600);
    EXPECT_TRUE(document.ok());
    Json options = {{"dir", install.path().string()},
                    {"check-integrity", "true"},
                    {"continue", "true"},
                    {"allow-overwrite", "true"},
                    {"auto-file-renaming", "false"},
                    {"file-allocation", "none"},
                    {"enable-mmap", "false"},
                    {"split", "8"},
                    {"max-connection-per-server", "8"}};
    if (max_tries) options["max-tries"] = max_tries;
    auto gids = world.run(download::aria2_rpc_call_with_token<std::vector<std::string>>(
        client, "aria2.addMetalink", Json::array({*document, options})));
    EXPECT_TRUE(gids.ok() && gids->size() == 1u) << name;
    return gids.ok() && !gids->empty() ? gids->front() : std::string();
  };
  auto status_of = [&](const std::string& gid) {
    auto answered = world.run(download::aria2_rpc_call_with_token<Json>(
        client, "aria2.tellStatus",
        Json::array({gid, Json::array({"status", "errorCode", "errorMessage"})})));
    return answered.ok() ? *answered : Json::object();
  };

  const std::string never_ending[] = {hand_over("refused.bin", refusing, nullptr),
                                      hand_over("dropped.bin", content, nullptr),
                                      hand_over("wrong.bin", content, nullptr)};
  const struct {
    std::string gid;
    std::string error_code;  // the agent's errorCode and errorMessage
    std::string message;
    std::string key;  // classify_aria2_error of the two
  } ending[] = {
      {hand_over("missing.bin", content, nullptr), "3", "No URI available.",
       "download.error.resource_not_found|raw=No URI available."},
      {hand_over("refused-once.bin", refusing, "1"), "1", "No URI available.",
       "download.error.unknown|raw=No URI available."},
      {hand_over("dropped-twice.bin", content, "2"), "1", "No URI available.",
       "download.error.unknown|raw=No URI available."},
      {hand_over("wrong-twice.bin", content, "2"), "1", "No URI available.",
       "download.error.unknown|raw=No URI available."},
  };
  for (const auto& c : ending) {
    Json status;
    ASSERT_TRUE(eventually([&] {
      status = status_of(c.gid);
      return status.value("status", "") == "error";
    })) << c.key
        << " " << status.dump();
    EXPECT_EQ(status.value("errorCode", ""), c.error_code) << c.key;
    EXPECT_EQ(status.value("errorMessage", ""), c.message) << c.key;
    EXPECT_EQ(download::classify_aria2_error(std::stoll(status.value("errorCode", "0")),
                                             status.value("errorMessage", ""))
                  .key(),
              c.key);
  }
  for (const auto& gid : never_ending) {
    Json status = status_of(gid);
    EXPECT_EQ(status.value("status", ""), "active") << status.dump();
    EXPECT_FALSE(status.contains("errorCode")) << status.dump();
  }
  // Wrong bytes are fetched again at once, over and over, while the download stays active.
  EXPECT_TRUE(eventually([&] { return content.stats("wrong.bin").requests > 10; }));
  EXPECT_EQ(status_of(never_ending[2]).value("status", ""), "active");
}

}  // namespace
}  // namespace velkarune::testing
