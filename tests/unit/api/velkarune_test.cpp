/*
 * Drives the JSON-RPC client over HTTP against a fake service, checking both what is sent and how
 * replies turn into results or errors. A test scripts a reply under a method name, makes a client
 * for the fake's URL, runs the call to its end on the runtime, then looks at the result or at the
 * requests the fake recorded. The script has to be in place before the call it answers. Request
 * ids are expected to start at 1 because each test makes its own client. The last test decodes
 * records alone, with no service involved.
 */
#include "api/velkarune.h"

#include <set>

#include <gtest/gtest.h>

#include "core/app_error_internal.h"
#include "fake_service.h"
#include "support/run_task.h"

namespace velkarune::api {
namespace {

using testing::FakeService;
using testing::run_task;
using testing::ScriptedReply;

class ApiClientTest : public ::testing::Test {
 protected:
  ApiClientTest() : runtime_(nullptr, 2, 2) {}

  // The check is an EXPECT because gtest's ASSERT macros can't be used in a function that returns
  // a value.
  std::shared_ptr<ApiClient> make_client(
      std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto http = make_curl_http_client(runtime_, {.timeout = timeout});
    EXPECT_TRUE(http.ok());
    return std::make_shared<ApiClient>(std::move(url), "default-token-0000000000000000000000000000",
                                       *http);
  }

  // Blocks until the coroutine has answered, so passing the client by reference is enough: the
  // caller's pointer outlives the call.
  Result<Json> call(ApiClient& client, std::string method, Json params = Json::array()) {
    return run_task(runtime_, api_rpc_call(client, std::move(method), std::move(params)));
  }

  // Declared before the fake, so it is destroyed after it.
  Runtime runtime_;
  FakeService service_;
};

TEST_F(ApiClientTest, FirstRequestIsNumberedOneAndWrittenCompactWithSortedKeys) {
  auto client = make_client(service_.rpc_url());
  // The object in the parameters is built with b before a and expected with a before b, while the
  // array keeps its order. Comparing the whole text also pins the absence of spaces.
  service_.script("GetTokenInfo", ScriptedReply::result({{"TimeLeft", -1}}));
  ASSERT_TRUE(
      call(*client, "GetTokenInfo", Json::array({"tok", 2, Json::object({{"b", 1}, {"a", 2}})}))
          .ok());

  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"id":1,"jsonrpc":"2.0","method":"GetTokenInfo","params":["tok",2,{"a":2,"b":1}]})");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].http_method, "POST");
}

TEST_F(ApiClientTest, ConcurrentCallsGetDifferentIdsAndFailedCallsUseTheirNumber) {
  auto client = make_client(service_.rpc_url());
  // The failing call must use up number 1; if its number were given back, the next calls would not
  // reach 5.
  service_.script("GetAllRealmsInfo", ScriptedReply::raw("{}", 500));
  EXPECT_FALSE(call(*client, "GetAllRealmsInfo").ok());

  std::vector<std::future<Result<Json>>> calls;
  for (int i = 0; i < 4; ++i) {
    // With launch::async each call blocks a thread of its own, so the four can overlap on one
    // client.
    calls.push_back(
        std::async(std::launch::async, [&] { return call(*client, "GetAllRealmsInfo"); }));
  }
  // Waiting for all four comes before reading the requests, or some might not have been recorded
  // yet.
  for (auto& pending : calls) EXPECT_TRUE(pending.get().ok());

  std::set<std::int64_t> ids;
  for (const auto& request : service_.requests())
    ids.insert(Json::parse(request.body)["id"].get<std::int64_t>());
  // A set, since the order of arrival is open. A number used twice would shrink it: 1, 2, 3, 4, 4
  // gives four members, not five.
  EXPECT_EQ(ids, (std::set<std::int64_t>{1, 2, 3, 4, 5}));
}

struct ReplyCase {
  const char* name;
  ScriptedReply reply;
  std::optional<AppError> expected;  // none: success
};

TEST_F(ApiClientTest, RepliesMapToResultsAndErrors) {
  // An error key decides first, even when null and beside a result. Its ErrorID counts only as an
  // integer that fits 64 signed bits, otherwise it becomes -1: 9223372036854775808 is one too
  // large, while -3 stays -3. A missing message there reads "Unknown error". Inside a result, a
  // non-zero integer ErrorID is an error too, but its missing message stays empty; 0, 2.5 and "4"
  // leave the result a success. A null result succeeds because the key is present.
  const ReplyCase cases[] = {
      {"null error beside a result", ScriptedReply::raw(R"({"error":null,"result":{"A":1}})"),
       AppError::api(-1, "Unknown error")},
      {"error id without message", ScriptedReply::raw(R"({"error":{"ErrorID":7}})"),
       AppError::api(7, "Unknown error")},
      {"error id as a string", ScriptedReply::raw(R"({"error":{"ErrorID":"7","ErrorMsg":"bad"}})"),
       AppError::api(-1, "bad")},
      {"error id beyond 64 bits",
       ScriptedReply::raw(R"({"error":{"ErrorID":9223372036854775808,"ErrorMsg":"m"}})"),
       AppError::api(-1, "m")},
      {"negative error id", ScriptedReply::error(-3, "neg"), AppError::api(-3, "neg")},
      {"neither error nor result", ScriptedReply::raw(R"({"jsonrpc":"2.0","id":1})"),
       AppError::internal("missing result field")},
      {"a reply that is an array", ScriptedReply::raw("[]"),
       AppError::internal("missing result field")},
      {"result ErrorID 5 without message", ScriptedReply::result({{"ErrorID", 5}}),
       AppError::api(5, "")},
      {"result ErrorID with message",
       ScriptedReply::result({{"ErrorID", 2}, {"ErrorMsg", "banned"}}), AppError::api(2, "banned")},
      {"result ErrorID 0", ScriptedReply::result({{"ErrorID", 0}, {"Token", "t"}}), std::nullopt},
      {"result ErrorID fractional", ScriptedReply::raw(R"({"result":{"ErrorID":2.5}})"),
       std::nullopt},
      {"result ErrorID as text", ScriptedReply::raw(R"({"result":{"ErrorID":"4"}})"), std::nullopt},
      {"result that is not an object", ScriptedReply::raw(R"({"result":[1,2]})"), std::nullopt},
      {"result null", ScriptedReply::raw(R"({"result":null})"), std::nullopt},
  };
  auto client = make_client(service_.rpc_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripted right before its call, so each row gets its own reply though all share one method
    // and client.
    service_.script("GetLauncherChangelog", c.reply);
    auto result = call(*client, "GetLauncherChangelog");
    if (c.expected) {
      // A failed ASSERT ends the whole test, so later rows don't run; a failed EXPECT goes on to
      // the next row.
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.expected) << app_error_debug(result.error());
    } else {
      EXPECT_TRUE(result.ok()) << app_error_debug(result.error());
    }
  }
}

TEST_F(ApiClientTest, TransportFailuresAreNetworkErrors) {
  auto client = make_client(service_.rpc_url());

  // The body is a valid result, yet the status wins and the call fails.
  service_.script("GetLauncherLastNews", ScriptedReply::raw(R"({"result":{"News":[]}})", 500));
  auto server_error = call(*client, "GetLauncherLastNews");
  ASSERT_FALSE(server_error.ok());
  EXPECT_EQ(server_error.error().kind(), AppError::Kind::Network);
  EXPECT_NE(server_error.error().text().find("500 Internal Server Error"), std::string::npos);

  // An API error in the body doesn't make this an Api error either; the 404 is reported as
  // Network.
  service_.script("GetLauncherLastNews", ScriptedReply::raw(R"({"error":{"ErrorID":1}})", 404));
  auto client_error = call(*client, "GetLauncherLastNews");
  ASSERT_FALSE(client_error.ok());
  EXPECT_EQ(client_error.error().kind(), AppError::Kind::Network);

  service_.script("GetLauncherLastNews", ScriptedReply::raw("<html>busy</html>"));
  auto not_json = call(*client, "GetLauncherLastNews");
  ASSERT_FALSE(not_json.ok());
  EXPECT_EQ(not_json.error().kind(), AppError::Kind::Network);

  // Making the client accepts any text as a URL here; the failure shows only at the call.
  auto unusable_url = make_client("not a url");
  auto refused = call(*unusable_url, "GetLauncherLastNews");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Network);
}

TEST_F(ApiClientTest, ASecretReplyReadsWholeAndItsDecodingErrorQuotesNothingOfIt) {
  auto client = make_client(service_.rpc_url());
  auto secret_call = [&](std::string method) {
    return run_task(runtime_,
                    api_rpc_call(*client, std::move(method), Json::array(), ReplyKind::Secret));
  };
  // Far larger than one read, so the body grows many times on the way in.
  const std::string ticket(300'000, 'k');
  service_.script("GetWowLoginTicket",
                  ScriptedReply::result({{"LoginTicket", ticket}, {"PortalAddress", "p"}}));
  auto whole = secret_call("GetWowLoginTicket");
  ASSERT_TRUE(whole.ok()) << app_error_debug(whole.error());
  EXPECT_EQ((*whole)["LoginTicket"], ticket);

  // A raw control character inside the string stops the parser, which quotes the token it read.
  const std::string broken = "{\"result\":{\"LoginTicket\":\"secret-ticket\x01\"}}";
  service_.script("GetWowLoginTicket", ScriptedReply::raw(broken));
  auto refused = secret_call("GetWowLoginTicket");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Network);
  EXPECT_NE(refused.error().text().find("error decoding response body: "), std::string::npos);
  // The broken ticket begins with "secret", so even a partly quoted token would be found.
  EXPECT_EQ(refused.error().text().find("secret"), std::string::npos) << refused.error().text();
  // The same broken reply, scripted again for an ordinary call. Its error does quote the parser's
  // "last read" text, which shows that the reply kind is what keeps the quote out above.
  service_.script("GetWowLoginTicket", ScriptedReply::raw(broken));
  auto plain = call(*client, "GetWowLoginTicket");
  ASSERT_FALSE(plain.ok());
  EXPECT_NE(plain.error().text().find("last read"), std::string::npos) << plain.error().text();
}

TEST_F(ApiClientTest, ServiceDownIsANetworkError) {
  // A fake of its own gives a well-formed URL that nothing answers once it is stopped.
  FakeService gone;
  const std::string url = gone.rpc_url();
  gone.stop();
  auto client = make_client(url);
  auto result = call(*client, "GetTokenInfo", Json::array({"t"}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), AppError::Kind::Network);
}

TEST_F(ApiClientTest, ARequestOverTheTimeLimitIsANetworkError) {
  auto client = make_client(service_.rpc_url(), std::chrono::milliseconds(200));
  auto slow = ScriptedReply::result({{"TimeLeft", -1}});
  // 150 times the client's 200 ms limit, so a slow machine can't let the reply win.
  slow.delay = std::chrono::seconds(30);
  service_.script("GetTokenInfo", slow);
  auto result = call(*client, "GetTokenInfo", Json::array({"t"}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), AppError::Kind::Network);
}

TEST_F(ApiClientTest, AuthenticatedCallsPutTheCurrentTokenFirst) {
  auto client = make_client(service_.rpc_url());
  // No token has been set yet, so the default one given at construction goes in front: [3, 0, ""]
  // is sent as four parameters.
  ASSERT_TRUE(run_task(runtime_, api_rpc_call_authenticated(*client, "GetLauncherLastNews",
                                                            Json::array({3, 0, ""})))
                  .ok());
  // The same client is kept, which shows that the token is read at each call and not fixed when
  // the client is made.
  client->set_api_token("session-token");
  ASSERT_TRUE(
      run_task(runtime_, api_rpc_call_authenticated(*client, "GetAllRealmsInfo", Json::array()))
          .ok());

  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Json::parse(requests[0].body)["params"],
            Json::array({"default-token-0000000000000000000000000000", 3, 0, ""}));
  EXPECT_EQ(Json::parse(requests[1].body)["params"], Json::array({"session-token"}));
  EXPECT_EQ(client->get_api_token(), "session-token");
}

struct TicketRecord {
  std::string login_ticket;
};
// Found through the record's namespace when decoding. A missing LoginTicket makes at() throw, and
// decode_result hands that back as an error.
void from_json(const Json& json, TicketRecord& record) {
  json.at("LoginTicket").get_to(record.login_ticket);
}

TEST(DecodeResult, ARecordThatDoesNotFitIsAJsonError) {
  auto decoded = decode_result<TicketRecord>(Json::object({{"PortalAddress", "x"}}));
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().kind(), AppError::Kind::Internal);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(decoded.error().text().rfind("json: ", 0), 0u);
  EXPECT_EQ(decode_result<TicketRecord>(Json::object({{"LoginTicket", "abc"}}))->login_ticket,
            "abc");
}

}  // namespace
}  // namespace velkarune::api
