#include "download/agent_client.h"
#include "download/agent_client_internal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <glib.h>

#include "download/error_keys.h"
#include "platform/loopback_sockets.h"

namespace velkarune::download {

namespace {

// Checks the shape of a present, non-null "result"; answers the decode problem or none.
using ShapeCheck = std::optional<std::string> (*)(const Json&);

std::optional<std::string> any_shape(const Json&) { return std::nullopt; }

std::optional<std::string> texts_shape(const Json& result) {
  if (!result.is_array()) return "invalid type for `result`: expected an array of strings";
  for (const Json& item : result) {
    if (!item.is_string()) return "invalid type in `result`: expected a string";
  }
  return std::nullopt;
}

std::optional<std::string> version_shape(const Json& result) {
  if (!result.is_object()) return "invalid type for `result`: expected an object";
  auto version = result.find("version");
  if (version == result.end()) return "missing field `version`";
  if (!version->is_string()) return "invalid type for `version`: expected a string";
  return std::nullopt;
}

std::optional<std::string> status_record_shape(const Json& record) {
  if (!record.is_object()) return "invalid type for a status record: expected an object";
  for (const char* required : {"gid", "status"}) {
    auto member = record.find(required);
    if (member == record.end()) return fmt::format("missing field `{}`", required);
    if (!member->is_string())
      return fmt::format("invalid type for `{}`: expected a string", required);
  }
  for (const char* optional : {"completedLength", "totalLength", "downloadSpeed", "errorMessage",
                               "errorCode", "verifyIntegrityPending"}) {
    auto member = record.find(optional);
    if (member != record.end() && !member->is_null() && !member->is_string()) {
      return fmt::format("invalid type for `{}`: expected a string", optional);
    }
  }
  return std::nullopt;
}

std::optional<std::string> status_lists_shape(const Json& result) {
  if (!result.is_array()) return "invalid type for `result`: expected an array";
  for (const Json& call : result) {
    if (call.is_null()) continue;
    if (!call.is_array())
      return "invalid type in `result`: expected an array of status records or null";
    for (const Json& record : call) {
      if (auto problem = status_record_shape(record)) return problem;
    }
  }
  return std::nullopt;
}

std::optional<std::string> error_shape(const Json& error) {
  if (!error.is_object()) return "invalid type for `error`: expected an object";
  auto code = error.find("code");
  if (code == error.end()) return "missing field `code`";
  if (!code->is_number_integer() ||
      (code->is_number_unsigned() && code->get<std::uint64_t>() > INT64_MAX)) {
    return "invalid type for `code`: expected a 64-bit signed integer";
  }
  auto message = error.find("message");
  if (message == error.end()) return "missing field `message`";
  if (!message->is_string()) return "invalid type for `message`: expected a string";
  return std::nullopt;
}

std::string valid_utf8(const std::string& bytes) {
  std::unique_ptr<char, decltype(&g_free)> valid(
      g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), &g_free);
  return std::string(valid.get());
}

// "401 Unauthorized"; a code without a standard phrase gets "<unknown status code>".
std::string status_line(long status) {
  std::string text = api::status_with_reason(status);
  if (text.find(' ') == std::string::npos) text += " <unknown status code>";
  return text;
}

// The download error of a well-formed error object.
DownloadError classified(const Json& error) {
  return classify_aria2_error(error["code"].get<std::int64_t>(),
                              error["message"].get<std::string>());
}

// The download error of a refusal that came as an error status with an error object in its body.
std::optional<DownloadError> refusal_error(const std::string& body) {
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto error = parsed->find("error");
  if (error == parsed->end() || error->is_null() || error_shape(*error)) return std::nullopt;
  return classified(*error);
}

// Lets the request out only over a connection that ends at the agent process.
std::function<std::optional<std::string>(const api::HttpConnection&)> agent_only(
    std::shared_ptr<AgentListener> listener) {
  return [listener = std::move(listener)](
             const api::HttpConnection& connection) -> std::optional<std::string> {
    const int pid = listener->pid.load();
    const std::uint16_t port = listener->port.load();
    const AgentListener::Connection seen{pid, connection.socket_id, connection.local_port};
    const bool to_agent_port = connection.remote_ip == "127.0.0.1" &&
                               connection.remote_port == port && connection.local_port > 0 &&
                               connection.local_port <= 0xffff;
    if (to_agent_port && connection.socket_id != 0 && listener->verified(seen)) return std::nullopt;
    const bool reached =
        to_agent_port && platform::loopback_connection_reaches(
                             port, static_cast<std::uint16_t>(connection.local_port), pid);
    if (reached) {
      if (connection.socket_id != 0) listener->remember(seen);
      return std::nullopt;
    }
    return fmt::format("the server on 127.0.0.1:{} is not the download agent", port);
  };
}

// A request body up to its parameters' value, with room for params_size more bytes and the
// closing brace: the envelope's members in sorted order, written compactly as every request body
// is.
std::string body_head(std::string method, std::size_t params_size) {
  const std::string method_text = dump_sorted(Json(std::move(method)));
  constexpr std::string_view kHead = R"({"id":"1","jsonrpc":"2.0","method":)";
  constexpr std::string_view kParams = R"(,"params":)";
  std::string body;
  body.reserve(kHead.size() + method_text.size() + kParams.size() + params_size + 1);
  body += kHead;
  body += method_text;
  body += kParams;
  return body;
}

// The HTTP half of one exchange: POST and status check; answers the reply's body.
Task<EngineResult<std::string>> post(const Aria2Client& client, std::string body) {
  if (body.size() > client.request_limit) {
    co_return EngineError::of(DownloadError::with_raw(
        DownloadErrorCode::Unknown,
        fmt::format("a request of {} bytes exceeds the download agent's limit of {} bytes",
                    body.size(), client.request_limit)));
  }
  api::HttpRequest request;
  request.method = "POST";
  request.url = client.listener ? agent_endpoint(client.listener->port.load()) : client.endpoint;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  if (client.listener) request.before_send = agent_only(client.listener);

  auto sent = co_await client.http_client->send(std::move(request));
  if (!sent) {
    const api::HttpError& failure = sent.error();
    if (failure.stage == api::HttpError::Stage::Send) {
      co_return EngineError::internal(fmt::format("aria2 RPC transport: {}", failure.text));
    }
    // A refusal whose body broke off reads as the refusal, with no text.
    if (failure.status != 0 && (failure.status < 200 || failure.status > 299)) {
      co_return EngineError::internal(
          fmt::format("aria2 RPC HTTP {}: ", status_line(failure.status)));
    }
    co_return EngineError::internal(fmt::format("aria2 RPC decode: {}", failure.text));
  }
  api::HttpResponse& response = *sent;
  if (response.status < 200 || response.status > 299) {
    if (response.status >= 400 && response.status <= 499) {
      if (auto refusal = refusal_error(response.body))
        co_return EngineError::of(std::move(*refusal));
    }
    co_return EngineError::internal(fmt::format(
        "aria2 RPC HTTP {}: {}", status_line(response.status), valid_utf8(response.body)));
  }
  co_return std::move(response.body);
}

// The decode half: envelope, error object, result presence and shape.
EngineResult<Json> decode_tree(const std::string& body, ShapeCheck check) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return EngineError::internal(fmt::format("aria2 RPC decode: {}", parsed.error()));
  Json& envelope = *parsed;
  if (!envelope.is_object())
    return EngineError::internal("aria2 RPC decode: invalid type: expected a JSON object");
  auto result = envelope.find("result");
  const bool has_result = result != envelope.end() && !result->is_null();
  if (has_result) {
    if (auto problem = check(*result))
      return EngineError::internal(fmt::format("aria2 RPC decode: {}", *problem));
  }
  auto error = envelope.find("error");
  if (error != envelope.end() && !error->is_null()) {
    if (auto problem = error_shape(*error))
      return EngineError::internal(fmt::format("aria2 RPC decode: {}", *problem));
    // An error object wins even beside a result.
    return EngineError::of(classified(*error));
  }
  if (!has_result) return EngineError::internal("aria2 RPC returned no result");
  return std::move(*result);
}

// The texts are moved out of the decoded reply, which is dropped afterwards.
std::string text_or_empty(Json& record, const char* key) {
  auto member = record.find(key);
  return member != record.end() && member->is_string() ? std::move(member->get_ref<std::string&>())
                                                       : std::string();
}

std::optional<std::string> optional_text(Json& record, const char* key) {
  auto member = record.find(key);
  if (member == record.end() || !member->is_string()) return std::nullopt;
  return std::move(member->get_ref<std::string&>());
}

// A record status_record_shape accepted.
TellStatusResp status_record(Json& record) {
  return TellStatusResp{
      .gid = text_or_empty(record, "gid"),
      .status = text_or_empty(record, "status"),
      .completed_length = text_or_empty(record, "completedLength"),
      .total_length = text_or_empty(record, "totalLength"),
      .download_speed = text_or_empty(record, "downloadSpeed"),
      .error_message = optional_text(record, "errorMessage"),
      .error_code = optional_text(record, "errorCode"),
      .verify_integrity_pending = optional_text(record, "verifyIntegrityPending"),
  };
}

template <class T>
struct Kind;

template <>
struct Kind<Json> {
  static constexpr ShapeCheck check = &any_shape;
  static Json read(Json result) { return result; }
};

template <>
struct Kind<std::vector<std::string>> {
  static constexpr ShapeCheck check = &texts_shape;
  static std::vector<std::string> read(const Json& result) {
    return result.get<std::vector<std::string>>();
  }
};

template <>
struct Kind<VersionResp> {
  static constexpr ShapeCheck check = &version_shape;
  static VersionResp read(const Json& result) {
    return VersionResp{result["version"].get<std::string>()};
  }
};

template <>
struct Kind<StatusLists> {
  static constexpr ShapeCheck check = &status_lists_shape;
  static StatusLists read(Json result) {
    StatusLists lists;
    lists.reserve(result.size());
    for (Json& call : result) {
      auto& records = lists.emplace_back();
      if (call.is_null()) continue;
      records.reserve(call.size());
      for (Json& record : call) records.push_back(status_record(record));
    }
    return lists;
  }
};

// The status poll's reply in its plain form, read straight from the parser's events into records,
// with no tree in between: a poll of a big game answers thousands of them twice a second. It gives
// up on anything a plain reply does not hold (an error object, a null result, a member it does not
// know, a value of another kind, a key named twice, a parse error); the full decode then answers,
// with its texts.
class PlainStatusReply {
 public:
  bool null() { return scalar(nullptr, true); }
  bool boolean(bool) { return scalar(nullptr, false); }
  bool number_integer(Json::number_integer_t) { return scalar(nullptr, false); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(nullptr, false); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(nullptr, false); }
  bool string(Json::string_t& text) { return scalar(&text, false); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (at_ == At::Start) return enter(At::Envelope);
    if (at_ != At::Call) return false;
    record_ = TellStatusResp{};
    fields_seen_ = 0;
    return enter(At::Record);
  }
  bool key(Json::string_t& name) {
    if (at_ == At::Envelope) {
      member_ = envelope_member(name);
      if (member_ < 0 || (members_seen_ & (1u << member_)) != 0) return false;
      members_seen_ |= 1u << member_;
      return enter(At::EnvelopeValue);
    }
    if (at_ != At::Record) return false;
    field_ = record_field(name);
    if (field_ < 0 || (fields_seen_ & (1u << field_)) != 0) return false;
    fields_seen_ |= 1u << field_;
    return enter(At::RecordValue);
  }
  bool end_object() {
    if (at_ == At::Record) {
      if ((fields_seen_ & kRequiredFields) != kRequiredFields) return false;
      lists_.back().push_back(std::move(record_));
      return enter(At::Call);
    }
    if (at_ != At::Envelope || (members_seen_ & (1u << kResult)) == 0) return false;
    return enter(At::Done);
  }
  bool start_array(std::size_t) {
    if (at_ == At::EnvelopeValue && member_ == kResult) return enter(At::Result);
    if (at_ != At::Result) return false;
    lists_.emplace_back();
    return enter(At::Call);
  }
  bool end_array() {
    if (at_ == At::Call) return enter(At::Result);
    if (at_ == At::Result) return enter(At::Envelope);
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // The records, when the whole body was a plain reply.
  std::optional<StatusLists> read(std::string_view body) {
    try {
      if (!Json::sax_parse(body, this) || at_ != At::Done) return std::nullopt;
    } catch (const Json::exception&) {
      return std::nullopt;
    }
    return std::move(lists_);
  }

 private:
  enum class At { Start, Envelope, EnvelopeValue, Result, Call, Record, RecordValue, Done };
  static constexpr int kResult = 0;
  static constexpr int kError = 1;
  static constexpr unsigned kRequiredFields = 0b11;  // gid and status

  static int envelope_member(std::string_view name) {
    if (name == "result") return kResult;
    if (name == "error") return kError;
    if (name == "id") return 2;
    if (name == "jsonrpc") return 3;
    return -1;
  }
  static int record_field(std::string_view name) {
    static constexpr std::string_view kFields[] = {
        "gid",           "status",       "completedLength", "totalLength",
        "downloadSpeed", "errorMessage", "errorCode",       "verifyIntegrityPending"};
    for (int i = 0; i < 8; ++i) {
      if (name == kFields[i]) return i;
    }
    return -1;
  }

  bool enter(At at) {
    at_ = at;
    return true;
  }

  // A string (text set), a null or another plain value where the reader stands.
  bool scalar(Json::string_t* text, bool is_null) {
    if (at_ == At::EnvelopeValue) {
      if (member_ == kResult) return false;
      if (member_ == kError && !is_null) return false;
      return enter(At::Envelope);
    }
    if (at_ == At::Result) {
      if (!is_null) return false;
      lists_.emplace_back();
      return true;
    }
    if (at_ != At::RecordValue) return false;
    if (text == nullptr) {
      // An optional member may be null: it reads as absent.
      if (!is_null || field_ < 2) return false;
      return enter(At::Record);
    }
    switch (field_) {
      case 0:
        record_.gid = std::move(*text);
        break;
      case 1:
        record_.status = std::move(*text);
        break;
      case 2:
        record_.completed_length = std::move(*text);
        break;
      case 3:
        record_.total_length = std::move(*text);
        break;
      case 4:
        record_.download_speed = std::move(*text);
        break;
      case 5:
        record_.error_message = std::move(*text);
        break;
      case 6:
        record_.error_code = std::move(*text);
        break;
      default:
        record_.verify_integrity_pending = std::move(*text);
        break;
    }
    return enter(At::Record);
  }

  At at_ = At::Start;
  int member_ = -1;
  unsigned members_seen_ = 0;
  int field_ = -1;
  unsigned fields_seen_ = 0;
  TellStatusResp record_;
  StatusLists lists_;
};

// A reply's body read as the result kind T.
template <class T>
EngineResult<T> decode(const std::string& body) {
  if constexpr (std::is_same_v<T, StatusLists>) {
    if (auto lists = PlainStatusReply().read(body)) return std::move(*lists);
  }
  auto result = decode_tree(body, Kind<T>::check);
  if (!result) return std::move(result).error();
  return Kind<T>::read(std::move(*result));
}

}  // namespace

bool AgentListener::verified(const Connection& connection) const {
  std::lock_guard lock(mutex_);
  return std::find(verified_.begin(), verified_.end(), connection) != verified_.end();
}

void AgentListener::remember(const Connection& connection) {
  constexpr std::size_t kRemembered = 8;
  std::lock_guard lock(mutex_);
  if (std::find(verified_.begin(), verified_.end(), connection) != verified_.end()) return;
  if (verified_.size() >= kRemembered) verified_.pop_front();
  verified_.push_back(connection);
}

std::string agent_endpoint(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}/jsonrpc", port);
}

std::string agent_token_param(std::string_view secret) { return fmt::format("token:{}", secret); }

template <class T>
Task<EngineResult<T>> aria2_rpc_call(const Aria2Client& client, std::string method, Json params) {
  const std::string params_text = dump_sorted(params);
  std::string body = body_head(std::move(method), params_text.size());
  body += params_text;
  body += '}';
  auto reply = co_await post(client, std::move(body));
  if (!reply) co_return std::move(reply).error();
  co_return decode<T>(*reply);
}

template <class T>
Task<EngineResult<T>> aria2_rpc_call_with_token(const Aria2Client& client, std::string method,
                                                Json params) {
  Json with_token = Json::array();
  with_token.push_back(client.token_param);
  for (Json& param : params) with_token.push_back(std::move(param));
  co_return co_await aria2_rpc_call<T>(client, std::move(method), std::move(with_token));
}

template Task<EngineResult<Json>> aria2_rpc_call<Json>(const Aria2Client&, std::string, Json);
template Task<EngineResult<std::vector<std::string>>> aria2_rpc_call<std::vector<std::string>>(
    const Aria2Client&, std::string, Json);
template Task<EngineResult<VersionResp>> aria2_rpc_call<VersionResp>(const Aria2Client&,
                                                                     std::string, Json);
template Task<EngineResult<StatusLists>> aria2_rpc_call<StatusLists>(const Aria2Client&,
                                                                     std::string, Json);
template Task<EngineResult<Json>> aria2_rpc_call_with_token<Json>(const Aria2Client&, std::string,
                                                                  Json);
template Task<EngineResult<std::vector<std::string>>>
aria2_rpc_call_with_token<std::vector<std::string>>(const Aria2Client&, std::string, Json);
template Task<EngineResult<VersionResp>> aria2_rpc_call_with_token<VersionResp>(const Aria2Client&,
                                                                                std::string, Json);
template Task<EngineResult<StatusLists>> aria2_rpc_call_with_token<StatusLists>(const Aria2Client&,
                                                                                std::string, Json);

namespace {

// A GID as a JSON string. The agent's GIDs are hexadecimal and need no escaping; anything else
// goes through the JSON writer.
std::string json_string(const std::string& gid) {
  const bool plain = std::all_of(gid.begin(), gid.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  if (!plain) return dump_sorted(Json(gid));
  std::string quoted;
  quoted.reserve(gid.size() + 2);
  quoted += '"';
  quoted += gid;
  quoted += '"';
  return quoted;
}

// The bodies of system.multicall requests with one call {"methodName":method,"params":
// ["token:…",gid…]} per GID, extra_params (JSON text, each with a leading comma) after the GID, in
// order, each within the limit (one body unless the calls need more), each written in one piece: a
// poll of a big game asks for thousands of files.
std::vector<std::string> multicall_bodies(const Aria2Client& client, const std::string& method,
                                          const std::vector<std::string>& gids,
                                          std::string_view extra_params, std::size_t limit) {
  std::string_view secret = client.token_param;
  if (secret.starts_with("token:")) secret.remove_prefix(6);
  const std::string call_head = R"({"methodName":)" + dump_sorted(Json(method)) + R"(,"params":[)" +
                                dump_sorted(Json(agent_token_param(secret))) + ",";
  const std::string call_tail = std::string(extra_params) + "]}";
  const std::size_t envelope = body_head("system.multicall", 0).size() + 5;
  std::vector<std::string> bodies;
  std::vector<std::string> quoted;
  std::size_t size = 0;
  auto flush = [&] {
    std::string body = body_head("system.multicall", size + 4);
    body += "[[";
    for (std::size_t i = 0; i < quoted.size(); ++i) {
      if (i > 0) body += ',';
      body += call_head;
      body += quoted[i];
      body += call_tail;
    }
    body += "]]}";
    bodies.push_back(std::move(body));
    quoted.clear();
    size = 0;
  };
  for (const std::string& gid : gids) {
    std::string text = json_string(gid);
    const std::size_t call_size = call_head.size() + text.size() + call_tail.size() + 1;
    if (!quoted.empty() && envelope + size + call_size > limit) flush();
    quoted.push_back(std::move(text));
    size += call_size;
  }
  if (!quoted.empty() || bodies.empty()) flush();
  return bodies;
}

}  // namespace

Task<EngineResult<void>> aria2_rpc_multicall(const Aria2Client& client, std::string method,
                                             std::vector<std::string> gids) {
  for (std::string& body : multicall_bodies(client, method, gids, "", client.request_limit)) {
    auto reply = co_await post(client, std::move(body));
    if (!reply) co_return std::move(reply).error();
    auto answered = decode<Json>(*reply);
    if (!answered) co_return std::move(answered).error();
  }
  co_return EngineResult<void>();
}

std::string multicall_body(const Aria2Client& client, const std::vector<AgentCall>& calls) {
  Json list = Json::array();
  for (const AgentCall& call : calls) {
    Json params = Json::array({client.token_param});
    for (const Json& param : call.params) params.push_back(param);
    list.push_back(Json{{"methodName", call.method}, {"params", std::move(params)}});
  }
  const std::string params_text = dump_sorted(Json::array({std::move(list)}));
  std::string body = body_head("system.multicall", params_text.size());
  body += params_text;
  body += '}';
  return body;
}

EngineResult<TellStatusResp> read_status_record(Json& record) {
  if (auto problem = status_record_shape(record))
    return EngineError::internal(fmt::format("aria2 status record: {}", *problem));
  return status_record(record);
}

std::string tell_status_body(const Aria2Client& client, const std::vector<std::string>& gids,
                             const std::vector<std::string>& keys) {
  // One body whatever its size: one past the limit is refused, with its error, when sent.
  return std::move(
      multicall_bodies(client, "aria2.tellStatus", gids, "," + dump_sorted(Json(keys)), SIZE_MAX)
          .front());
}

template <class T>
Task<EngineResult<T>> aria2_post(const Aria2Client& client, std::string body) {
  auto reply = co_await post(client, std::move(body));
  if (!reply) co_return std::move(reply).error();
  co_return decode<T>(*reply);
}

template Task<EngineResult<StatusLists>> aria2_post<StatusLists>(const Aria2Client&, std::string);
template Task<EngineResult<Json>> aria2_post<Json>(const Aria2Client&, std::string);

template <class T>
Task<EngineResult<T>> aria2_tell_status_each(const Aria2Client& client,
                                             std::vector<std::string> gids,
                                             std::vector<std::string> keys) {
  std::vector<std::string> bodies = multicall_bodies(
      client, "aria2.tellStatus", gids, "," + dump_sorted(Json(keys)), client.request_limit);
  T joined{};
  if constexpr (std::is_same_v<T, Json>) joined = Json::array();
  for (std::string& body : bodies) {
    auto part = co_await aria2_post<T>(client, std::move(body));
    if (!part) co_return part;
    if (bodies.size() == 1) co_return part;
    if constexpr (std::is_same_v<T, Json>) {
      if (!part->is_array()) co_return part;
      for (Json& call : *part) joined.push_back(std::move(call));
    } else {
      for (auto& call : *part) joined.push_back(std::move(call));
    }
  }
  co_return joined;
}

template Task<EngineResult<StatusLists>> aria2_tell_status_each<StatusLists>(
    const Aria2Client&, std::vector<std::string>, std::vector<std::string>);
template Task<EngineResult<Json>> aria2_tell_status_each<Json>(const Aria2Client&,
                                                               std::vector<std::string>,
                                                               std::vector<std::string>);

std::size_t add_metalink_request_size(const Aria2Client& client, std::size_t base64_size,
                                      const Json& options) {
  return body_head("aria2.addMetalink", 0).size() + dump_sorted(Json(client.token_param)).size() +
         base64_size + dump_sorted(options).size() + 7;  // [ ," ", ]}
}

std::string add_metalink_body(const Aria2Client& client, const MetalinkDocument& document,
                              const Json& options) {
  // ["token:…","<document>",{options}], the document written once, straight into the body: the
  // Base64 alphabet needs no escaping in a JSON string.
  const std::string token = dump_sorted(Json(client.token_param));
  const std::string options_text = dump_sorted(options);
  std::string body = body_head("aria2.addMetalink",
                               token.size() + document.base64_size() + options_text.size() + 6);
  body += '[';
  body += token;
  body += ",\"";
  document.append_base64(body);
  body += "\",";
  body += options_text;
  body += "]}";
  return body;
}

Task<EngineResult<std::vector<std::string>>> aria2_post_metalink(const Aria2Client& client,
                                                                 std::string body) {
  auto reply = co_await post(client, std::move(body));
  if (!reply) co_return std::move(reply).error();
  co_return decode<std::vector<std::string>>(*reply);
}

Task<EngineResult<std::vector<std::string>>> aria2_add_metalink(const Aria2Client& client,
                                                                const MetalinkDocument& document,
                                                                Json options) {
  co_return co_await aria2_post_metalink(client, add_metalink_body(client, document, options));
}

Task<EngineResult<std::string>> aria2_get_version(const Aria2Client& client) {
  auto answered =
      co_await aria2_rpc_call_with_token<VersionResp>(client, "aria2.getVersion", Json::array());
  if (!answered) co_return std::move(answered).error();
  co_return std::move(answered->version);
}

Task<EngineResult<void>> aria2_change_global_option(const Aria2Client& client, Json options) {
  Json params = Json::array();
  params.push_back(std::move(options));
  auto answered = co_await aria2_rpc_call_with_token<Json>(client, "aria2.changeGlobalOption",
                                                           std::move(params));
  if (!answered) co_return std::move(answered).error();
  co_return EngineResult<void>();
}

}  // namespace velkarune::download
