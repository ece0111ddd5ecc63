/*
 * Sends JSON-RPC calls through the client's HTTP layer and turns each reply into a result or an
 * AppError. A call takes an id, posts the body, then checks the reply in a fixed order: transport
 * failure, HTTP status, JSON parsing, a top-level error, a missing result, and last an ErrorID
 * inside the result. The authenticated variant only puts the current token in front of the
 * parameters and hands over to the plain one. Callers share the token, which is read and replaced
 * under a shared mutex.
 */
#include "api/velkarune.h"

#include <string.h>

#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/logging.h"

namespace velkarune::api {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::api::velkarune";

// An integer member that fits a signed 64-bit integer.
std::optional<std::int64_t> int64_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Unsigned values are tested first because is_number_integer is true for them as well;
  // 9223372036854775808 is one above the signed maximum and gives none instead of wrapping to a
  // negative number.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// token_ is copied from the member default_token_, not from the parameter, which has been moved
// from by then; this relies on default_token_ being declared before token_.
ApiClient::ApiClient(std::string api_url, std::string default_token,
                     std::shared_ptr<HttpClient> http)
    : api_url_(std::move(api_url)),
      default_token_(std::move(default_token)),
      http_(std::move(http)),
      token_(default_token_) {}

std::string ApiClient::get_api_token() const {
  std::shared_lock lock(token_mutex_);
  return token_;
}

void ApiClient::set_api_token(std::string token) {
  std::unique_lock lock(token_mutex_);
  token_ = std::move(token);
}

Task<Result<Json>> api_rpc_call(ApiClient& client, std::string method, Json params,
                                ReplyKind reply_kind) {
  Json body = Json::object();
  body["jsonrpc"] = "2.0";
  body["method"] = method;
  body["params"] = params.is_array() ? std::move(params) : Json::array();
  body["id"] = client.take_request_id();

  log::debug(kTarget, "RPC call", {log::field("method", method)});

  const bool secret = reply_kind == ReplyKind::Secret;
  HttpRequest request{
      .method = "POST",
      .url = client.api_url(),
      .headers = {{"Content-Type", "application/json"}},
      .body = dump_sorted(body),
      .secret_reply = secret,
  };
  auto sent = co_await client.http().send(std::move(request));
  if (!sent) co_return network_error_from_http(std::move(sent).error().text);
  HttpResponse& response = *sent;
  // The guard is declared after sent, so on each way out below it overwrites the body before the
  // string that owns it is destroyed.
  struct WipeBody {
    std::string& body;
    bool secret;
    ~WipeBody() {
      if (secret) explicit_bzero(body.data(), body.size());
    }
  } wipe_body{response.body, secret};

  // 404 is reported as a client error and 503 as a server error, without parsing the body; a
  // status outside 400 to 599 goes on to the JSON checks.
  if (response.status >= 400 && response.status <= 599) {
    const char* kind = response.status < 500 ? "client error" : "server error";
    co_return network_error_from_http(fmt::format("HTTP status {} ({}) for url ({})", kind,
                                                  status_with_reason(response.status),
                                                  client.api_url()));
  }

  auto reply = parse_json(response.body);
  if (!reply) {
    std::string text = std::move(reply).error();
    // The parser quotes what it read last, which in a secret reply may be the secret.
    if (const auto quoted = text.find("; last read:"); secret && quoted != std::string::npos) {
      // Shrinking the string alone would leave the quoted bytes in its buffer, so they are
      // overwritten first.
      explicit_bzero(text.data() + quoted, text.size() - quoted);
      text.resize(quoted);
    }
    co_return network_error_from_http("error decoding response body: " + text);
  }

  if (reply->is_object()) {
    if (auto error = reply->find("error"); error != reply->end()) {
      co_return AppError::api(int64_member(*error, "ErrorID").value_or(-1),
                              string_member(*error, "ErrorMsg").value_or("Unknown error"));
    }
  }
  if (!reply->is_object() || !reply->contains("result")) {
    co_return AppError::internal("missing result field");
  }
  Json result = std::move((*reply)["result"]);
  // A result that is not an object, or whose ErrorID is 0, absent or not an integer, counts as
  // success and is returned whole.
  if (auto error_id = int64_member(result, "ErrorID"); error_id && *error_id != 0) {
    co_return AppError::api(*error_id, string_member(result, "ErrorMsg").value_or(""));
  }
  co_return result;
}

Task<Result<Json>> api_rpc_call_authenticated(ApiClient& client, std::string method, Json params,
                                              ReplyKind kind) {
  // The token is copied before the request goes out, so one set while the call is under way
  // affects only later calls; params ["a", 1] are sent as [token, "a", 1].
  Json with_token = Json::array({client.get_api_token()});
  if (params.is_array()) {
    for (auto& value : params) with_token.push_back(std::move(value));
  }
  co_return co_await api_rpc_call(client, std::move(method), std::move(with_token), kind);
}

}  // namespace velkarune::api
