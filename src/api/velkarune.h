#pragma once
// ApiClient: the one client of the service's JSON-RPC 2.0 API. Every request is a POST of
//   {"id":n,"jsonrpc":"2.0","method":...,"params":[...]}
// (keys sorted, no white space) to api_url; n comes from a process-wide counter starting at 1.
// The current token starts as the default token; login and session restore set it, logout puts
// the default back. Replies are read by fixed rules (api_rpc_call below); the client keeps nothing
// from a failed call and never logs parameters, replies or tokens.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "api/http_client.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace velkarune::api {

class ApiClient {
 public:
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::api::velkarune::ApiClient";

  ApiClient(std::string api_url, std::string default_token, std::shared_ptr<HttpClient> http);

  const std::string& api_url() const { return api_url_; }
  const std::string& default_token() const { return default_token_; }
  HttpClient& http() const { return *http_; }

  std::string get_api_token() const;
  void set_api_token(std::string token);

  // The id of the next request, used up by the call.
  std::uint64_t take_request_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::string api_url_;
  std::string default_token_;
  std::shared_ptr<HttpClient> http_;
  mutable std::shared_mutex token_mutex_;
  std::string token_;
  std::atomic<std::uint64_t> next_id_{1};
};

// Sends one method with the parameters (a JSON array) as given and answers the reply's "result":
//   not sent, a status 400..599, or a body that is not JSON      -> Network
//   a top-level "error" member, whatever its value               -> Api (ErrorID or -1, ErrorMsg or
//   "Unknown error") no "result" member                                           -> Internal
//   "missing result field" a result object with an integer "ErrorID" other than 0       -> Api
//   (that id, ErrorMsg or "")
// A Secret reply (the login ticket) leaves no copy of its raw body behind: the HTTP layer's buffers
// are wiped once read, and the caller wipes the secret in the result.
enum class ReplyKind { Plain, Secret };
Task<Result<Json>> api_rpc_call(ApiClient& client, std::string method, Json params,
                                ReplyKind kind = ReplyKind::Plain);

// As api_rpc_call with the current token (read once, when the call starts) put in front.
Task<Result<Json>> api_rpc_call_authenticated(ApiClient& client, std::string method, Json params,
                                              ReplyKind kind = ReplyKind::Plain);

// Reads a result into the caller's record type through its from_json; a result that does not fit
// is Internal "json: {}".
template <class T>
Result<T> decode_result(const Json& result) {
  try {
    return result.get<T>();
  } catch (const Json::exception& e) {
    return internal_error_from_json(e.what());
  }
}

}  // namespace velkarune::api
