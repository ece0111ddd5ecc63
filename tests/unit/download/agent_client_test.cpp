/*
 * Drives the JSON-RPC client for aria2 over real loopback connections and compares the exact
 * request bytes, decoded results and error texts. The usual path is to script a reply on the fake
 * agent, run a client coroutine to its end with run_task(), then look at the result and at the
 * bodies the agent recorded. The scripted reply has to be in place before the call that consumes
 * it. Typed status replies are also held against the same bytes read as a JSON tree. Two tests go
 * without the scripted agent, for a body that breaks off and for a port with no listener.
 */
#include "download/agent_client_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/http_client.h"
#include "download/metalink_internal.h"
#include "fake_agent_rpc.h"
#include "support/run_task.h"

namespace velkarune::download {
namespace {

using testing::AgentReply;

// The fixture joins a fake agent, a runtime and a client that knows the agent's address and token.
// Its destructor body stops the runtime before any member is destroyed, so the agent is still
// there while requests wind down.
class AgentClientTest : public ::testing::Test {
 protected:
  AgentClientTest() : runtime_(nullptr, 2, 2) {
    auto http = api::make_curl_http_client(runtime_, {.timeout = kAgentRequestTimeout});
    client_ = Aria2Client{agent_.endpoint(), agent_token_param("5ec2e7"), *http};
  }
  ~AgentClientTest() override { runtime_.shutdown(); }

  template <class T>
  EngineResult<T> call_with_token(std::string method, Json params = Json::array()) {
    // Runs the call to its end and returns its result. T decides how strictly the result is read:
    // Json accepts any form that is not null, while a list of strings rejects other shapes.
    return testing::run_task(
        runtime_, aria2_rpc_call_with_token<T>(client_, std::move(method), std::move(params)));
  }
  // The text is taken after conversion to AppError, so the expected strings are what the
  // application reports, and each conversion also checks the error's kind.
  static std::string error_text(const EngineError& error) {
    const AppError record = to_app_error(error);
    EXPECT_EQ(record.kind(), AppError::Kind::Internal);
    return record.text();
  }

  // Declared first, so it is built before the client asks for its endpoint and is destroyed after
  // the client and the runtime.
  testing::FakeAgentRpc agent_;
  Runtime runtime_;
  Aria2Client client_;
};

TEST_F(AgentClientTest, RequestIsCompactSortedWithTheTokenFirst) {
  Json options = Json::object();
  options["max-overall-download-limit"] = "0";
  auto answered = call_with_token<Json>("aria2.changeGlobalOption", Json::array({options}));
  ASSERT_TRUE(answered.ok());
  // No reply was scripted, and the fake agent answers such a call with "OK".
  EXPECT_EQ(*answered, "OK");
  ASSERT_EQ(agent_.bodies().size(), 1u);
  // The members stand in alphabetical order without white space, and the token comes before the
  // caller's own parameters.
  EXPECT_EQ(agent_.bodies()[0], R"({"id":"1","jsonrpc":"2.0","method":"aria2.changeGlobalOption",)"
                                R"("params":["token:5ec2e7",{"max-overall-download-limit":"0"}]})");
  EXPECT_EQ(agent_.content_types()[0], "application/json");
}

// The agent never answers "Expect: 100-continue", which curl sends before a body over 1 MiB and
// then waits a second for: a big game's hand-over and polls go out without it.
TEST_F(AgentClientTest, NoRequestWaitsForAnInterimAnswer) {
  std::vector<std::string> gids;
  // Each call takes about 79 bytes in the body, so 40,000 of them make some 3.2 MB, well past the
  // 1 MiB at which curl would begin to ask first.
  for (int i = 0; i < 40'000; ++i) gids.push_back(fmt::format("{:016x}", i));
  ASSERT_TRUE(
      testing::run_task(runtime_, aria2_rpc_multicall(client_, "aria2.tellStatus", gids)).ok());
  ASSERT_TRUE(call_with_token<Json>("aria2.getVersion").ok());
  EXPECT_GT(agent_.bodies()[0].size(), std::size_t{1} << 20);
  // The agent recorded one header value for each request. Every one must be empty, for the large
  // multicall and the small call after it alike.
  EXPECT_EQ(agent_.expect_headers(), std::vector<std::string>(agent_.bodies().size(), ""));
}

// The agent drops the connection on a body past its limit: a multicall goes in as many requests as
// its calls need, each within it, its calls in their order; a single request that cannot fit is not
// sent and answers a download error.
TEST_F(AgentClientTest, EveryRequestFitsTheAgentsLimitOrIsADownloadError) {
  // The limit is lowered to 1 MiB to force a split. With 89 bytes for each removal, 40,000 calls
  // come to about 3.56 MB and cannot fit into three bodies.
  client_.request_limit = 1 << 20;
  std::vector<std::string> gids;
  for (int i = 0; i < 40'000; ++i) gids.push_back(fmt::format("{:016x}", i));
  ASSERT_TRUE(
      testing::run_task(runtime_, aria2_rpc_multicall(client_, "aria2.removeDownloadResult", gids))
          .ok());
  ASSERT_GE(agent_.bodies().size(), 3u);
  std::vector<std::string> sent;
  for (const std::string& body : agent_.bodies()) {
    EXPECT_LE(body.size(), client_.request_limit);
    auto parsed = parse_json_strict(body);
    ASSERT_TRUE(parsed);
    // The list of calls is the first parameter of the multicall, and each call's own parameters
    // are the token and then the GID. Joined over all the bodies, the GIDs must equal the input,
    // so none is lost, doubled or moved.
    for (const Json& call : (*parsed)["params"][0]) sent.push_back(call["params"][1]);
  }
  EXPECT_EQ(sent, gids);

  // Each request's answer (here one call each) joined in order.
  const std::size_t removals = agent_.bodies().size();
  // With the two field names a call takes 96 bytes, about 3.84 MB in all, which makes four
  // requests; ten replies are more than enough. The doubled braces are how fmt writes a single
  // one.
  for (int i = 0; i < 10; ++i) {
    agent_.script({200, fmt::format(R"({{"id":"1","jsonrpc":"2.0","result":[[{{"gid":"{}",)"
                                    R"("status":"active"}}]]}})",
                                    i)});
  }
  auto statuses =
      testing::run_task(runtime_, aria2_tell_status_each<Json>(client_, gids, {"gid", "status"}));
  ASSERT_TRUE(statuses.ok());
  // The scripted replies hold one entry each, so the joined list is as long as the number of
  // requests, not the number of GIDs.
  ASSERT_EQ(statuses->size(), agent_.bodies().size() - removals);
  // The second reply carried GID "1", so finding it in second place shows that answers are joined
  // in the order of the requests.
  EXPECT_EQ((*statuses)[1][0]["gid"], "1");

  const std::size_t before = agent_.bodies().size();
  // One byte over the limit. The content does not matter, because the size alone decides before
  // anything is sent.
  auto refused = testing::run_task(
      runtime_, aria2_post<Json>(client_, std::string(client_.request_limit + 1, ' ')));
  ASSERT_FALSE(refused.ok());
  // The code is a pointer and may be null, so it is checked before it is read.
  ASSERT_NE(refused.error().code(), nullptr);
  EXPECT_EQ(refused.error().code()->code(), DownloadErrorCode::Unknown);
  EXPECT_NE(refused.error().text().find("exceeds the download agent's limit"), std::string::npos)
      << refused.error().text();
  // An unchanged count proves that the refused body never reached the agent.
  EXPECT_EQ(agent_.bodies().size(), before);
}

TEST_F(AgentClientTest, MulticallCarriesATokenPerCallAndNoneOfItsOwn) {
  auto sent =
      testing::run_task(runtime_, aria2_rpc_multicall(client_, "aria2.pause", {"g1", "g2"}));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(agent_.bodies()[0],
            R"({"id":"1","jsonrpc":"2.0","method":"system.multicall","params":[[)"
            R"({"methodName":"aria2.pause","params":["token:5ec2e7","g1"]},)"
            R"({"methodName":"aria2.pause","params":["token:5ec2e7","g2"]}]]})");
  // Per-call faults inside a successful multicall are not examined.
  agent_.script({200, R"({"result":[{"code":1,"message":"GID g3 is not found"}]})"});
  EXPECT_TRUE(
      testing::run_task(runtime_, aria2_rpc_multicall(client_, "aria2.unpause", {"g3"})).ok());
  // An empty list is no special case: a request still goes out, with an empty list of calls.
  EXPECT_TRUE(testing::run_task(runtime_, aria2_rpc_multicall(client_, "aria2.unpause", {})).ok());
  EXPECT_EQ(agent_.bodies()[2],
            R"({"id":"1","jsonrpc":"2.0","method":"system.multicall","params":[[]]})");
}

// One scripted reply and the full text it must lead to; the name is only printed when the case
// fails.
struct FailureCase {
  const char* name;
  AgentReply reply;
  std::string expected;
};

TEST_F(AgentClientTest, EachStageFailsWithItsOwnText) {
  // An error object wins over a result beside it, and a null result counts as none. With status
  // 400 or 404 a well-formed error object is read like one in a successful reply. With 500, or
  // when the code is a string instead of a number, the text keeps the status and the raw body. A
  // "|" inside a message becomes "/", since that sign separates the parts of the error text.
  const FailureCase cases[] = {
      {"error beside a result",
       {200, R"({"result":"OK","error":{"code":1,"message":"Unauthorized"}})"},
       "download.error.auth|raw=Unauthorized"},
      {"error with a listed number",
       {200, R"({"error":{"code":19,"message":"x|y"}})"},
       "download.error.dns|raw=x/y"},
      {"null result", {200, R"({"result": null})"}, "aria2 RPC returned no result"},
      {"neither", {200, R"({"jsonrpc":"2.0","id":"1"})"}, "aria2 RPC returned no result"},
      {"status 401", {401, "no token"}, "aria2 RPC HTTP 401 Unauthorized: no token"},
      {"status without a phrase", {599, ""}, "aria2 RPC HTTP 599 <unknown status code>: "},
      {"status 402", {402, ""}, "aria2 RPC HTTP 402 Payment Required: "},
      {"status 406", {406, ""}, "aria2 RPC HTTP 406 Not Acceptable: "},
      {"status 418", {418, ""}, "aria2 RPC HTTP 418 I'm a teapot: "},
      {"status 505", {505, ""}, "aria2 RPC HTTP 505 HTTP Version Not Supported: "},
      // The agent answers its refusals with status 400 and the error object in the body.
      {"refusal with an error object",
       {400, R"({"id":"1","jsonrpc":"2.0","error":{"code":1,"message":"Unauthorized"}})"},
       "download.error.auth|raw=Unauthorized"},
      {"refusal with a numbered error",
       {404, R"({"error":{"code":3,"message":"No URI available."}})"},
       "download.error.resource_not_found|raw=No URI available."},
      {"refusal whose error object is malformed",
       {400, R"({"error":{"code":"1","message":"m"}})"},
       R"(aria2 RPC HTTP 400 Bad Request: {"error":{"code":"1","message":"m"}})"},
      {"refusal with a result only",
       {400, R"({"result":"OK"})"},
       R"(aria2 RPC HTTP 400 Bad Request: {"result":"OK"})"},
      {"server error with an error object",
       {500, R"({"error":{"code":1,"message":"m"}})"},
       R"(aria2 RPC HTTP 500 Internal Server Error: {"error":{"code":1,"message":"m"}})"},
      {"body bytes not UTF-8",
       {500, "bad \xff"},
       "aria2 RPC HTTP 500 Internal Server Error: bad \xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    agent_.script(c.reply);
    auto answered = call_with_token<Json>("aria2.getGlobalStat");
    ASSERT_FALSE(answered.ok()) << c.name;
    // The whole text is compared, so the status phrase and the body must match to the last
    // character.
    EXPECT_EQ(error_text(answered.error()), c.expected) << c.name;
  }
}

TEST_F(AgentClientTest, RepliesOfTheWrongShapeAreUndecodable) {
  // These replies come with status 200, so the failure lies in decoding: a wrong container, a
  // repeated member, no JSON at all, a number among the strings, or an error object with a bad or
  // absent field.
  const AgentReply replies[] = {
      {200, R"({"result":{"0":"gid"}})"},           // addMetalink answering an object
      {200, R"({"result":["a"],"result":["b"]})"},  // a member named twice
      {200, "not json"},
      {200, R"(["result"])"},
      {200, R"({"result":["a", 1]})"},
      {200, R"({"error":{"code":"1","message":"m"}})"},
      {200, R"({"error":{"code":1}})"},
  };
  for (const auto& reply : replies) {
    agent_.script(reply);
    auto answered = call_with_token<std::vector<std::string>>("aria2.addMetalink");
    ASSERT_FALSE(answered.ok()) << reply.body;
    // Only the start is compared, because what follows depends on the case.
    EXPECT_TRUE(error_text(answered.error()).starts_with("aria2 RPC decode: "))
        << answered.error().text();
  }
}

TEST_F(AgentClientTest, BodiesWrittenInOnePieceAreTheSortedCompactRequests) {
  // The hand-over and the status poll write their bodies straight, not through a JSON tree: the
  // bytes must be what the tree would have given.
  const Manifest manifest{{"Data/a b.bin", "ff", 3, {}}, {"c", "0e", 7, {}}};
  const std::vector<std::string> names;
  auto document = MetalinkDocument::prepare(manifest, names, {"http://h/"}, kChunkSizeBytes);
  ASSERT_TRUE(document.ok());
  // "dir" is set before "check-integrity", against alphabetical order, so the body compared below
  // also shows that the options are sorted.
  Json options = Json::object();
  options["dir"] = "/games/x";
  options["check-integrity"] = "true";
  agent_.script({200, R"({"result":["g1","g2"]})"});
  auto gids = testing::run_task(runtime_, aria2_add_metalink(client_, *document, options));
  ASSERT_TRUE(gids.ok());
  EXPECT_EQ(*gids, (std::vector<std::string>{"g1", "g2"}));
  // The expected body is built the slow way: the complete metalink text goes into a tree as one
  // string, and the tree is then dumped with sorted keys.
  Json params = Json::array(
      {"token:5ec2e7", *build_metalink(manifest, {"http://h/"}, kChunkSizeBytes), options});
  EXPECT_EQ(agent_.bodies().back(),
            R"({"id":"1","jsonrpc":"2.0","method":"aria2.addMetalink","params":)" +
                dump_sorted(params) + "}");

  // The second GID contains a quote, which has to be unescaped when the reply is read and escaped
  // when the request is written.
  agent_.script(
      {200,
       R"({"result":[[{"gid":"g1","status":"active"}],[{"gid":"g\"2","status":"waiting"}]]})"});
  auto lists = testing::run_task(
      runtime_, aria2_tell_status_each<StatusLists>(client_, {"g1", "g\"2"}, {"status", "gid"}));
  ASSERT_TRUE(lists.ok());
  ASSERT_EQ(lists->size(), 2u);
  EXPECT_EQ((*lists)[1][0].gid, "g\"2");
  // The requested field names stay in the order given, "status" before "gid": sorting applies to
  // the members of objects, not to the elements of arrays.
  EXPECT_EQ(
      agent_.bodies().back(),
      R"({"id":"1","jsonrpc":"2.0","method":"system.multicall","params":[[)"
      R"({"methodName":"aria2.tellStatus","params":["token:5ec2e7","g1",["status","gid"]]},)"
      R"({"methodName":"aria2.tellStatus","params":["token:5ec2e7","g\"2",["status","gid"]]}]]})");
}

TEST_F(AgentClientTest, TypedResults) {
  agent_.script({200, R"({"result":["2089b05ecca3d829","cd5a4cc1e2e38a29"]})"});
  auto gids = call_with_token<std::vector<std::string>>("aria2.addMetalink");
  ASSERT_TRUE(gids.ok());
  EXPECT_EQ(*gids, (std::vector<std::string>{"2089b05ecca3d829", "cd5a4cc1e2e38a29"}));

  agent_.script({200, R"({"result":{"version":"1.36.0","enabledFeatures":["Metalink"]}})"});
  auto version = testing::run_task(runtime_, aria2_get_version(client_));
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, "1.36.0");
  EXPECT_EQ(agent_.bodies().back(),
            R"({"id":"1","jsonrpc":"2.0","method":"aria2.getVersion","params":["token:5ec2e7"]})");

  // Three calls are answered by a list with one record, a null and another list. Length fields
  // that are absent read as empty text, and optional fields that are absent or null as no value.
  agent_.script(
      {200,
       R"({"result":[[{"gid":"a","status":"active","completedLength":"10","downloadSpeed":"5",)"
       R"("verifyIntegrityPending":null}],null,)"
       R"([{"gid":"b","status":"error","errorMessage":"boom","verifyIntegrityPending":"true"}]]})"});
  auto lists = testing::run_task(
      runtime_, aria2_rpc_call<StatusLists>(client_, "system.multicall", Json::array()));
  ASSERT_TRUE(lists.ok());
  ASSERT_EQ(lists->size(), 3u);
  EXPECT_EQ((*lists)[0][0].completed_length, "10");
  EXPECT_EQ((*lists)[0][0].total_length, "");
  EXPECT_EQ((*lists)[0][0].verify_integrity_pending, std::nullopt);
  // A null answer becomes an empty list and keeps its place, so position 2 still belongs to the
  // third call.
  EXPECT_TRUE((*lists)[1].empty());
  EXPECT_EQ((*lists)[2][0].error_message, "boom");
  EXPECT_EQ((*lists)[2][0].verify_integrity_pending, "true");

  // One element of another form (an error object for one GID) spoils the whole reply.
  agent_.script(
      {200,
       R"({"result":[[{"gid":"a","status":"active"}],{"code":1,"message":"GID b is not found"}]})"});
  auto spoiled = testing::run_task(
      runtime_, aria2_rpc_call<StatusLists>(client_, "system.multicall", Json::array()));
  ASSERT_FALSE(spoiled.ok());
  EXPECT_TRUE(spoiled.error().text().starts_with("aria2 RPC decode: "));
}

// The status poll's reply is read as it streams in; what it answers must not depend on where in the
// reply a member or a fault stands.
TEST_F(AgentClientTest, StatusRepliesAnswerTheirFirstProblemWhereverItStands) {
  // When a reply has several problems, a fixed rank decides, not their place in the text. Broken
  // syntax comes before a repeated key, that before a wrong type or an absent field, and that
  // before the agent's own error object. So a valid "Unauthorized" error beside "result":[7] is
  // reported as a decoding failure. Within a record "gid" is judged before "status", and an
  // earlier record before a later one.
  const struct {
    const char* body;
    // In the integer cases 9223372036854775808 is 2^63, one past the largest signed 64-bit value.
    // In the syntax cases the column is where reading stopped: the cut text has 32 characters, so
    // its end is reported at column 33.
    const char* expected;  // the error's text; empty: decoded
  } cases[] = {
      {R"({"id":"1","result":[[{"files":[{"uris":[]}],"gid":"a","status":"active","completedLength":"5"}]],"jsonrpc":"2.0"})",
       ""},
      {R"({"result":[],"error":null})", ""},
      {R"({"error":{"code":1,"message":"Unauthorized"},"result":[[{"gid":"a","status":"active"}]]})",
       "download.error.auth|raw=Unauthorized"},
      {R"({"error":{"code":1,"message":"Unauthorized"},"result":[7]})",
       "aria2 RPC decode: invalid type in `result`: expected an array of status records or null"},
      {R"({"result":[[]],"error":{"code":1.5,"message":"m"}})",
       "aria2 RPC decode: invalid type for `code`: expected a 64-bit signed integer"},
      {R"({"error":{"code":9223372036854775808,"message":"m"}})",
       "aria2 RPC decode: invalid type for `code`: expected a 64-bit signed integer"},
      {R"({"result":{"a":[1]}})", "aria2 RPC decode: invalid type for `result`: expected an array"},
      {R"({"result":[["a"]]})",
       "aria2 RPC decode: invalid type for a status record: expected an object"},
      {R"({"result":[[{"status":"active"}]]})", "aria2 RPC decode: missing field `gid`"},
      {R"({"result":[[{"status":1,"gid":null}]]})",
       "aria2 RPC decode: invalid type for `gid`: expected a string"},
      {R"({"result":[[{"errorCode":3,"gid":"a","status":"error"}]]})",
       "aria2 RPC decode: invalid type for `errorCode`: expected a string"},
      {R"({"result":[[{"gid":"a","status":"active","completedLength":{"n":1}}]]})",
       "aria2 RPC decode: invalid type for `completedLength`: expected a string"},
      {R"({"result":[[{"gid":"a"}],[{"gid":"b","status":"x","totalLength":1}]]})",
       "aria2 RPC decode: missing field `status`"},
      {R"({"result":[[{"gid":"a","gid":"b","status":"active"}]]})",
       "aria2 RPC decode: duplicate key `gid`"},
      {R"({"result":[[{"gid":"a","status":"active","files":[{"x":1,"x":2}]}]]})",
       "aria2 RPC decode: duplicate key `x`"},
      {R"({"result":[7],"id":1,"id":2})", "aria2 RPC decode: duplicate key `id`"},
      {R"({"error":{"code":1,"message":"m","data":{"k":1,"k":2}}})",
       "aria2 RPC decode: duplicate key `k`"},
      {R"([[{"gid":"a","status":"active"}]])",
       "aria2 RPC decode: invalid type: expected a JSON object"},
      {R"({"result":null})", "aria2 RPC returned no result"},
      // Replies a plain reading gives up on, for the full one to answer.
      {R"({"result":[[{"gid":"a","status":"active","errorMessage":null,"errorMessage":"x"}]]})",
       "aria2 RPC decode: duplicate key `errorMessage`"},
      {R"({"result":[[{"gid":"a","status":"active"}]],"result":[]})",
       "aria2 RPC decode: duplicate key `result`"},
      {R"({"result":[[{"gid":"a","status":"active"}]],"error":5})",
       "aria2 RPC decode: invalid type for `error`: expected an object"},
      {R"({"result":[[{"gid":"a","status":null}]]})",
       "aria2 RPC decode: invalid type for `status`: expected a string"},
      {R"({"result":[[{"gid":"a","status":"active"},null]]})",
       "aria2 RPC decode: invalid type for a status record: expected an object"},
      {R"({"result":[[{"gid":"a","status":"active"}]]} [])",
       "aria2 RPC decode: [json.exception.parse_error.101] parse error at line 1, column 46: "
       "syntax error while "
       "parsing value - unexpected '['; expected end of input"},
      {R"({"result":[[{"gid":"a","gid":"a")",
       "aria2 RPC decode: [json.exception.parse_error.101] parse error at line 1, column 33: "
       "syntax error while "
       "parsing object - unexpected end of input; expected '}'"},
  };
  for (const auto& c : cases) {
    agent_.script({200, c.body});
    auto lists = testing::run_task(
        runtime_, aria2_rpc_call<StatusLists>(client_, "system.multicall", Json::array()));
    // A reply that decodes is mapped to empty text, so one comparison serves both outcomes.
    EXPECT_EQ(lists.ok() ? std::string() : error_text(lists.error()), c.expected) << c.body;
  }
  // The backslash sequence reaches the client as a JSON escape, because the C++ literal is raw. It
  // stands for "b", so the GID must read as "ab".
  agent_.script(
      {200,
       R"({"result":[null,[{"gid":"a\u0062","status":"complete","totalLength":"9","errorMessage":null}]]})"});
  auto lists = testing::run_task(
      runtime_, aria2_rpc_call<StatusLists>(client_, "system.multicall", Json::array()));
  ASSERT_TRUE(lists.ok());
  ASSERT_EQ(lists->size(), 2u);
  EXPECT_TRUE((*lists)[0].empty());
  ASSERT_EQ((*lists)[1].size(), 1u);
  EXPECT_EQ((*lists)[1][0].gid, "ab");
  EXPECT_EQ((*lists)[1][0].total_length, "9");
  EXPECT_EQ((*lists)[1][0].error_message, std::nullopt);
}

// A plain poll reply is read without a tree; what it gives must be what the tree gives, record for
// record, whatever the order of members, escapes and null members.
TEST_F(AgentClientTest, PlainStatusRepliesReadAsTheTreeReadsThem) {
  std::string body = R"({"jsonrpc":"2.0","result":[)";
  // The remainders vary the records independently: error fields appear when i % 4 is 1, the
  // pending flag and total length when i % 6 is 2. Numbers 7, 57, 107 and so on up to 257 are null
  // instead of a list, six in all.
  for (int i = 0; i < 300; ++i) {
    if (i > 0) body += ',';
    if (i % 50 == 7) {
      body += "null";
      continue;
    }
    // The members are deliberately out of alphabetical order, with the GID after the length and
    // the status.
    body += fmt::format(
        R"([{{"completedLength":"{}","status":"{}","gid":"{:016x}","downloadSpeed":"{}")", i * 4096,
        i % 3 == 0 ? "complete" : "active", 0x2089b05ecca3d000 + i, i % 5 == 0 ? "+0" : "17");
    if (i % 4 == 1)
      body +=
          R"(,"errorMessage":"bad \"quote\" \u00e9","errorCode":"1","verifyIntegrityPending":null)";
    if (i % 6 == 2) body += R"(,"verifyIntegrityPending":"true","totalLength":"9")";
    body += "}]";
  }
  body += R"(],"id":"1","error":null})";

  // The same bytes are scripted twice, once for the typed reading and once for the tree, so any
  // difference comes from the reading.
  agent_.script({200, body});
  auto lean = testing::run_task(
      runtime_, aria2_rpc_call<StatusLists>(client_, "system.multicall", Json::array()));
  agent_.script({200, body});
  auto tree =
      testing::run_task(runtime_, aria2_rpc_call<Json>(client_, "system.multicall", Json::array()));
  ASSERT_TRUE(lean.ok()) << lean.error().text();
  ASSERT_TRUE(tree.ok());
  ASSERT_EQ(lean->size(), tree->size());
  // Gives a member's text, or no value if it is absent or not a string, which is also how the
  // typed record shows an absent or null optional field.
  auto text = [](const Json& record, const char* key) {
    const Json* member = find_member(record, key);
    return member && member->is_string() ? std::optional(member->get<std::string>()) : std::nullopt;
  };
  for (std::size_t i = 0; i < lean->size(); ++i) {
    const Json& call = (*tree)[i];
    // A null call in the tree corresponds to zero typed records.
    ASSERT_EQ((*lean)[i].size(), call.is_null() ? 0u : call.size()) << i;
    for (std::size_t j = 0; j < (*lean)[i].size(); ++j) {
      const TellStatusResp& record = (*lean)[i][j];
      const Json& expected = call[j];
      EXPECT_EQ(record.gid, text(expected, "gid")) << i;
      EXPECT_EQ(record.status, text(expected, "status")) << i;
      // The length and speed fields are plain strings in the record, so an absent member is
      // compared as empty text.
      EXPECT_EQ(record.completed_length, text(expected, "completedLength").value_or("")) << i;
      EXPECT_EQ(record.total_length, text(expected, "totalLength").value_or("")) << i;
      EXPECT_EQ(record.download_speed, text(expected, "downloadSpeed").value_or("")) << i;
      EXPECT_EQ(record.error_message, text(expected, "errorMessage")) << i;
      EXPECT_EQ(record.error_code, text(expected, "errorCode")) << i;
      EXPECT_EQ(record.verify_integrity_pending, text(expected, "verifyIntegrityPending")) << i;
    }
  }
  // Record 1 has the error fields because 1 % 4 is 1. Its message is checked against fixed bytes
  // too, since the loop would not notice both readings going wrong in the same way.
  EXPECT_EQ((*lean)[1][0].error_message, "bad \"quote\" \xc3\xa9");
}

// Answers each connection with the given bytes, then closes it: replies whose body breaks off.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one at bind; getsockname() then reveals
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        // A failed accept ends the thread, and this is how the destructor stops it.
        if (client < 0) return;
        std::string request;
        char buffer[4096];
        // The client sends its headers and its small body in one go; read until the body is in.
        while (request.find("\r\n\r\n") == std::string::npos || !request.ends_with("}")) {
          const ssize_t got = ::read(client, buffer, sizeof buffer);
          // A client that closes or fails before its body is complete ends the reading, so the
          // thread cannot hang on it.
          if (got <= 0) break;
          request.append(buffer, static_cast<std::size_t>(got));
        }
        (void)!::write(client, reply_.data(), reply_.size());
        ::close(client);
      }
    });
  }
  // The shutdown wakes a thread blocked in accept(). The join must finish before the members go,
  // since the thread uses the socket and the reply text.
  ~RawReplyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(AgentClient, ReplyWhoseBodyBreaksOff) {
  Runtime runtime(nullptr, 1, 1);
  auto http = api::make_curl_http_client(runtime, {.timeout = kAgentRequestTimeout});
  // Every reply announces 100 bytes and delivers fewer before the connection closes, so the client
  // sees a body that ends too early.
  const struct {
    std::string reply;
    std::string expected;
    bool whole;  // the whole text, else its start
  } cases[] = {
      // A refusal keeps its status and reads with an empty text.
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\npartial",
       "aria2 RPC HTTP 503 Service Unavailable: ", true},
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 100\r\n\r\n{\"error\":",
       "aria2 RPC HTTP 400 Bad Request: ", true},
      // A success whose body breaks off cannot be decoded.
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"result\":", "aria2 RPC decode: ", false},
  };
  for (const auto& c : cases) {
    // Each case has its own server on its own port; it is stopped and joined at the end of the
    // round.
    RawReplyServer server(c.reply);
    Aria2Client client{agent_endpoint(server.port()), agent_token_param("s"), *http};
    auto answered = testing::run_task(runtime, aria2_get_version(client));
    ASSERT_FALSE(answered.ok());
    const std::string text = answered.error().text();
    // A broken refusal must match in full, which shows that none of the partial body leaks into
    // the text. For a broken success only the prefix is fixed.
    EXPECT_TRUE(c.whole ? text == c.expected : text.starts_with(c.expected)) << text;
  }
  runtime.shutdown();
}

TEST(AgentClient, NothingListeningFailsAtOnceWithTheTransportText) {
  Runtime runtime(nullptr, 1, 1);
  int port = 0;
  {
    // The agent is created only to obtain a port number. After this block its socket is closed, so
    // the connection is refused.
    testing::FakeAgentRpc closed;
    port = closed.port();
  }  // bound, then released
  auto http = api::make_curl_http_client(runtime, {.timeout = kAgentRequestTimeout});
  Aria2Client client{agent_endpoint(static_cast<std::uint16_t>(port)), agent_token_param("s"),
                     *http};
  auto answered = testing::run_task(runtime, aria2_get_version(client));
  ASSERT_FALSE(answered.ok());
  // The rest of the text comes from the transport, so only the prefix that names the stage is
  // compared.
  EXPECT_TRUE(answered.error().text().starts_with("aria2 RPC transport: "))
      << answered.error().text();
  runtime.shutdown();
}

}  // namespace
}  // namespace velkarune::download
