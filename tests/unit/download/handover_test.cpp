/*
 * Tests handing a manifest to the agent as Metalink documents, split into several requests when
 * one would pass the client's size limit. A fake agent answers from a script, in order, and
 * records the request bodies; the tests decode those bodies to see which files went where. Answers
 * must therefore be scripted before hand_over is called.
 */
#include "download/handover.h"

#include <glib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/http_client.h"
#include "fake_agent_rpc.h"
#include "support/run_task.h"

namespace velkarune::download {
namespace {

// The names of the files of the Metalink an aria2.addMetalink body carries, in order.
std::vector<std::string> files_handed(const std::string& body) {
  // The first parameter is the token and the second the Metalink in base64. A body that does not
  // parse, or that calls another method, gives an empty list. Names are cut out of the XML text as
  // they stand, without unescaping, which suits the plain names used here.
  auto parsed = parse_json_strict(body);
  if (!parsed || (*parsed)["method"] != "aria2.addMetalink") return {};
  const std::string base64 = (*parsed)["params"][1];
  gsize size = 0;
  // GLib allocates the decoded buffer, so it has to be released with g_free, not delete. The
  // decoded size is passed on because the buffer is bytes, not a terminated string.
  std::unique_ptr<guchar, decltype(&g_free)> xml(g_base64_decode(base64.c_str(), &size), &g_free);
  const std::string text(reinterpret_cast<const char*>(xml.get()), size);
  std::vector<std::string> names;
  constexpr std::string_view kOpen = "<file name=\"";
  for (auto at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at + 1)) {
    const auto start = at + kOpen.size();
    names.push_back(text.substr(start, text.find('"', start) - start));
  }
  return names;
}

std::size_t files_base64_size(const std::string& body) {
  auto parsed = parse_json_strict(body);
  return parsed ? (*parsed)["params"][1].get<std::string>().size() : 0;
}

class HandOver : public ::testing::Test {
 protected:
  HandOver() : runtime_(nullptr, 2, 2) {
    // The zero-padded number makes each path unique and keeps all entries the same length, so the
    // document grows evenly with the number of files.
    for (int i = 0; i < 3'000; ++i) {
      manifest_.push_back(
          {fmt::format("Data/file{:05}.bin", i), std::string(64, 'a'), 10, {std::string(64, 'a')}});
    }
  }
  ~HandOver() override { runtime_.shutdown(); }

  // A client of this agent with this request limit.
  Aria2Client client_of(const testing::FakeAgentRpc& agent, std::size_t limit) {
    auto http = api::make_curl_http_client(runtime_, {.timeout = kAgentRequestTimeout});
    Aria2Client client{agent.endpoint(), agent_token_param("5ec2e7"), *http};
    client.request_limit = limit;
    return client;
  }
  EngineResult<std::vector<std::string>> hand_over(const Aria2Client& client) {
    Json options = Json::object();
    options["dir"] = "/games/x";
    return testing::run_task(
        runtime_, hand_over_manifest(runtime_, client, manifest_, {}, {"http://c/"}, options));
  }
  // Queues one accepted answer per expected part, with gids "p0", "p1" and so on. The doubled
  // braces are fmt's way of writing a literal brace.
  static void script_parts(testing::FakeAgentRpc& agent, int parts) {
    for (int i = 0; i < parts; ++i)
      agent.script({200, fmt::format(R"({{"id":"1","jsonrpc":"2.0","result":["p{}"]}})", i)});
  }

  Runtime runtime_;
  Manifest manifest_;
};

TEST_F(HandOver, ADocumentPastTheLimitGoesInPartsThatEachFitWithTheFilesInTheirOrder) {
  // One request at the agent's limit; parts, each within it, at a limit of a sixth of that.
  for (const std::size_t limit : {kAgentRequestLimit, std::size_t{256} << 10}) {
    testing::FakeAgentRpc agent;
    const Aria2Client client = client_of(agent, limit);
    script_parts(agent, 20);
    auto handed = hand_over(client);
    ASSERT_TRUE(handed.ok()) << display_text(handed.error());
    const std::vector<std::string> bodies = agent.bodies();
    // The size worked out in advance must equal the body really sent, byte for byte: if the
    // estimate were too low, a part could pass the limit.
    EXPECT_EQ(bodies.front().size(),
              add_metalink_request_size(client, files_base64_size(bodies.front()),
                                        Json::object({{"dir", "/games/x"}})));
    if (limit == kAgentRequestLimit)
      EXPECT_EQ(bodies.size(), 1u);
    else
      EXPECT_GE(bodies.size(), 6u);
    // Names and gids are gathered across all bodies in sending order, so a file lost, doubled or
    // moved between parts shows up in the comparisons below.
    std::vector<std::string> names;
    std::vector<std::string> expected_gids;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      EXPECT_LE(bodies[i].size(), limit);
      for (auto& name : files_handed(bodies[i])) names.push_back(std::move(name));
      expected_gids.push_back(fmt::format("p{}", i));
    }
    ASSERT_EQ(names.size(), manifest_.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], manifest_[i].path);
    EXPECT_EQ(*handed, expected_gids);
  }
}

TEST_F(HandOver, APartRefusedTakesTheFormerPartsOutOfTheAgentAndAFileTooBigIsADownloadError) {
  testing::FakeAgentRpc agent;
  const Aria2Client client = client_of(agent, std::size_t{256} << 10);
  // The script plays one accepted part, "p0", then a refusal of the second. The next answers serve
  // the removal of "p0": the forced removal itself, then a status of "removed".
  script_parts(agent, 1);
  agent.script({400, R"({"id":"1","jsonrpc":"2.0","error":{"code":1,"message":"refused"}})"});
  agent.script({200, R"({"id":"1","jsonrpc":"2.0","result":[["OK"]]})"});  // forceRemove
  agent.script({200, R"({"id":"1","jsonrpc":"2.0","result":[[{"gid":"p0","status":"removed"}]]})"});
  auto handed = hand_over(client);
  ASSERT_FALSE(handed.ok());
  const std::vector<std::string> bodies = agent.bodies();
  ASSERT_EQ(bodies.size(), 5u);  // two parts, forceRemove, tellStatus, removeDownloadResult
  EXPECT_NE(bodies[2].find(R"("aria2.forceRemove","params":["token:5ec2e7","p0"])"),
            std::string::npos)
      << bodies[2];

  // One file whose pieces alone pass the limit: nothing is sent.
  manifest_.assign(1, ManifestEntry{"Data/huge.MPQ", std::string(64, 'a'), 4'000 * kChunkSizeBytes,
                                    std::vector<std::string>(4'000, std::string(64, 'b'))});
  // 4,000 hashes of 64 characters are 256,000 bytes, just under the limit of 262,144, but base64
  // adds a third and brings them to about 341,000 before any markup. A single file cannot be
  // split, so the error names it.
  handed = hand_over(client);
  ASSERT_FALSE(handed.ok());
  ASSERT_NE(handed.error().code(), nullptr);
  EXPECT_EQ(handed.error().code()->code(), DownloadErrorCode::Unknown);
  EXPECT_NE(handed.error().text().find("Data/huge.MPQ"), std::string::npos)
      << handed.error().text();
  // The count of requests is the same as before the second call, which proves that the size is
  // checked before anything is sent.
  EXPECT_EQ(agent.bodies().size(), bodies.size());
}

}  // namespace
}  // namespace velkarune::download
