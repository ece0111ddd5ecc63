#pragma once
// The HTTP facility behind the service API client and the country lookup: one request at a time,
// answered as a value. The libcurl implementation checks certificates always; tests and the
// fake service talk plain HTTP on 127.0.0.1.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"

namespace velkarune::api {

// The two ends of a connection that stands, as addresses in text and port numbers.
struct HttpConnection {
  std::string local_ip;
  int local_port = 0;
  std::string remote_ip;
  int remote_port = 0;
  // The local socket's inode: the same for every request over one connection, never shared by two
  // open connections; 0 when unknown.
  std::uint64_t socket_id = 0;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Reading stops after this many body bytes; the response is then marked truncated. Readers of
  // outside services whose answers are tiny set it so a hostile reply cannot fill memory or logs.
  std::optional<std::size_t> max_body_bytes;
  // Called once the connection stands and before a byte of the request goes out; a text refuses
  // the request (a Send failure with that text). It lets a caller check who it is talking to.
  std::function<std::optional<std::string>(const HttpConnection&)> before_send;
  // The reply holds a secret (a login ticket): its body grows without leaving freed copies behind
  // and a body that is not handed over is wiped; the caller wipes the one it receives.
  bool secret_reply = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool truncated = false;
};

struct HttpError {
  enum class Stage {
    Send,  // no reply: connection, TLS, time-out, unusable URL
    Body,  // the reply started but its body could not be read
  };
  Stage stage = Stage::Send;
  std::string text;  // the client's own wording
  long status = 0;   // Body: the status the reply had announced
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Task<Result<HttpResponse, HttpError>> send(HttpRequest request) = 0;
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{15'000};  // whole request, connection to last byte
  std::optional<std::chrono::milliseconds>
      connect_timeout;     // connection set-up alone; none: the library's
  std::string user_agent;  // empty: none sent
  bool use_proxy = true;   // false: no proxy at all, whatever the environment names
  // true: a connection stays open after its reply for the next request (HTTP keep-alive), for a
  // client that calls one server many times a second.
  bool keep_connections = false;
};

// The libcurl client; the transfer runs on the runtime's blocking pool. Fails with libcurl's text
// when the library cannot be initialised.
Result<std::shared_ptr<HttpClient>, std::string> make_curl_http_client(Runtime& runtime,
                                                                       HttpClientOptions options);

// "500 Internal Server Error", "429 Too Many Requests" (the standard phrases of the registered
// codes); the number alone for a code without one.
std::string status_with_reason(long status);

}  // namespace velkarune::api
