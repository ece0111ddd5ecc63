#pragma once
// The only way the launcher talks to the download agent: one JSON-RPC 2.0 request per HTTP POST to
// the agent on the loopback address, answered by one reply decoded into the result kind the caller
// asks for. The client adds the agent's secret token, keeps no state between calls and retries
// nothing; every failure is an Internal EngineError whose text names the stage that failed, or the
// download error the agent answered with.
//
// A 4xx reply that carries a JSON-RPC error object (the agent answers its refusals with status
// 400) is read as that error; any other reply outside 2xx is an HTTP failure.
//
// Request bodies are written compactly with their keys in ascending byte order ("id", "jsonrpc",
// "method", "params"). Replies that name a member twice are unreadable. The reply's "jsonrpc" and
// "id" are not checked.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/http_client.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "download/engine_error.h"
#include "download/metalink.h"
#include "download/try_causes.h"

namespace velkarune::download {

// The agent's address and the limits of one exchange.
inline constexpr std::chrono::milliseconds kAgentRequestTimeout{10'000};
inline constexpr std::chrono::milliseconds kAgentConnectTimeout{2'000};
// The largest request body the agent is started to read (its --rpc-max-request-size; its own
// default of 2 MiB held a Metalink of about 3,900 files): it drops the connection on a bigger one.
// Multicalls and the hand-over go in as many requests as they need; a body that is still bigger
// is not sent and answers a download error.
inline constexpr std::size_t kAgentRequestLimit = 8 * 1024 * 1024;

std::string agent_endpoint(std::uint16_t port);          // "http://127.0.0.1:{port}/jsonrpc"
std::string agent_token_param(std::string_view secret);  // "token:{secret}"

// The agent process whose socket must be at the far end of a connection before a request, which
// carries the secret, goes out over it. Any local user can bind a loopback port; a server that is
// not our agent never sees the secret.
struct AgentListener {
  // The agent's port (the configured one, or the free one it moved to when another program held
  // that); requests go to it.
  std::atomic<std::uint16_t> port{0};
  std::atomic<int> pid{0};  // the agent started last; 0 before the first start

  // Kept connections already seen to end at the agent's socket. A connection keeps its far end for
  // its whole life, so a later request over it needs no second look at the socket tables.
  struct Connection {
    int pid = 0;
    std::uint64_t socket_id = 0;
    int local_port = 0;
    bool operator==(const Connection&) const = default;
  };
  bool verified(const Connection& connection) const;
  void remember(const Connection& connection);

 private:
  mutable std::mutex mutex_;
  std::deque<Connection> verified_;  // the latest few
};

struct Aria2Client {
  std::string endpoint;  // without a listener; with one, its port's

  std::string token_param;  // never logged or shown
  std::shared_ptr<api::HttpClient> http_client;
  // Unset only where the test agents stand in for the real one.
  std::shared_ptr<AgentListener> listener;
  // What the agent printed about its failed tries, fed by the capture of its output.
  std::shared_ptr<TryCauses> try_causes = std::make_shared<TryCauses>();
  std::size_t request_limit = kAgentRequestLimit;  // the agent's, as it was started
};

// Result kinds.
struct VersionResp {
  std::string version;
};

struct TellStatusResp {
  std::string gid;
  std::string status;
  std::string completed_length;  // empty when the agent left it out
  std::string total_length;
  std::string download_speed;
  std::optional<std::string> error_message;
  std::optional<std::string> error_code;  // the agent's numeric error code as text, with "error"
  std::optional<std::string> verify_integrity_pending;
};

// The answer of a system.multicall of aria2.tellStatus calls: per call its status records, an
// empty list for a call answered with null.
using StatusLists = std::vector<std::vector<TellStatusResp>>;

// Sends the parameters with the token parameter inserted before them: every direct agent method
// goes through this. T is one of Json (any value, kept as it is), std::vector<std::string>,
// VersionResp, StatusLists.
template <class T>
Task<EngineResult<T>> aria2_rpc_call_with_token(const Aria2Client& client, std::string method,
                                                Json params);

// system.multicall with a call {"methodName": method, "params": ["token:…", gid]} per GID, in
// order, in as few requests as the agent's limit allows. Success of every request is success: the
// per-call answers are not examined; the first request that fails ends it.
Task<EngineResult<void>> aria2_rpc_multicall(const Aria2Client& client, std::string method,
                                             std::vector<std::string> gids);

// system.multicall of aria2.tellStatus per GID, in order, each asking for these keys only, in as
// few requests as the agent's limit allows, their answers joined in order. T is StatusLists, or
// Json for the answer as it is (a call the agent answered with a fault included).
template <class T>
Task<EngineResult<T>> aria2_tell_status_each(const Aria2Client& client,
                                             std::vector<std::string> gids,
                                             std::vector<std::string> keys);

// The request body of one aria2_tell_status_each request, for a caller that sends the same one
// again, and the sending of a prepared body, answered as T (StatusLists or Json).
std::string tell_status_body(const Aria2Client& client, const std::vector<std::string>& gids,
                             const std::vector<std::string>& keys);
template <class T>
Task<EngineResult<T>> aria2_post(const Aria2Client& client, std::string body);

// The size of the aria2.addMetalink request of a document of this Base64 size with these options.
std::size_t add_metalink_request_size(const Aria2Client& client, std::size_t base64_size,
                                      const Json& options);

// One call of a system.multicall: the method and its parameters after the token.
struct AgentCall {
  std::string method;
  Json params = Json::array();
};

// The body of one system.multicall of these calls, each with the token first.
std::string multicall_body(const Aria2Client& client, const std::vector<AgentCall>& calls);

// One status record of a decoded reply (its texts moved out); a problem text when it is not one.
EngineResult<TellStatusResp> read_status_record(Json& record);

// aria2.addMetalink of a prepared document with these options (the token goes first); answers the
// GIDs. The document is written once, straight into the request body.
Task<EngineResult<std::vector<std::string>>> aria2_add_metalink(const Aria2Client& client,
                                                                const MetalinkDocument& document,
                                                                Json options);
// The same call in two steps: its body written, then posted. A hand-over in parts writes the next
// part's body while the agent reads the one before.
std::string add_metalink_body(const Aria2Client& client, const MetalinkDocument& document,
                              const Json& options);
Task<EngineResult<std::vector<std::string>>> aria2_post_metalink(const Aria2Client& client,
                                                                 std::string body);

// aria2.getVersion's "version".
Task<EngineResult<std::string>> aria2_get_version(const Aria2Client& client);

// aria2.changeGlobalOption with one option object.
Task<EngineResult<void>> aria2_change_global_option(const Aria2Client& client, Json options);

}  // namespace velkarune::download
