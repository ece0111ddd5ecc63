/*
 * Performs HTTP requests with libcurl on the runtime's blocking pool. A request taken by send()
 * goes to perform(), which borrows a Transfer (a curl handle plus the list of its open sockets),
 * runs perform_with() on it and gives it back. During curl_easy_perform the static callbacks feed
 * the per-request state: write_body fills a BodySink, and check_before_send lets the request's own
 * hook refuse a connection before anything is sent on it. perform_with() then turns curl's code,
 * the status and that state into a reply or an HttpError. Handles may be kept between requests, so
 * the pool behind its mutex is the state that concurrent requests share.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "api/curl_global.h"
#include "api/curl_transfer.h"
#include "api/http_client.h"
#include "core/runtime.h"

namespace velkarune::api {

namespace {

// Collects one reply's body. The two flags are independent: limit bounds how much is kept, and
// secret makes the buffer be wiped when it is outgrown and when the sink ends. curl holds the
// sink's address through CURLOPT_WRITEDATA, so it must stay in place for the whole transfer.
struct BodySink {
  std::string body;
  std::optional<std::size_t> limit;
  bool truncated = false;
  bool secret = false;

  BodySink() = default;
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;
  ~BodySink() {
    // This matters on the error paths, where a partial secret body stays in the sink and reaches
    // no reply. explicit_bzero is used because a plain memset on a buffer about to be freed may be
    // optimised away.
    if (secret) explicit_bzero(body.data(), body.size());
  }

  void append(const char* data, std::size_t bytes) {
    // Checked before the append, since std::string would otherwise reallocate by itself and free
    // the old buffer with its contents intact.
    if (secret && body.size() + bytes > body.capacity()) {
      // Grown by hand, so that the buffer given up is wiped rather than freed with the secret.
      std::string larger;
      // Doubling keeps the number of copies low on a long body. With 20 bytes held in a capacity
      // of 30 and 16 more arriving, 36 exceeds 30, so max(36, 60) reserves 60.
      larger.reserve(std::max(body.size() + bytes, 2 * body.capacity()));
      larger.append(body);
      explicit_bzero(body.data(), body.size());
      body.swap(larger);
    }
    body.append(data, bytes);
  }
};

// One transfer handle with the sockets it opened; a kept handle keeps its open connections from one
// request to the next.
struct Transfer {
  // curl_easy_init may answer null; perform() tests for that before using the handle.
  Transfer() : curl(curl_easy_init()) {}
  ~Transfer() {
    // Closing the kept connections can call close_socket, which edits the sockets list. That works
    // because this body runs before the members are destroyed.
    if (curl) curl_easy_cleanup(curl);
  }
  // curl is given this object's address as callback data, so it is neither copied nor moved; the
  // pool passes unique_ptrs around instead.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  CURL* curl;
  std::vector<curl_socket_t> sockets;  // opened by this handle, not closed yet
};

// curl calls this for each new socket before connecting it, so the list can also hold sockets
// whose connection attempt has not succeeded.
int note_socket(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<Transfer*>(user)->sockets.push_back(socket);
  return CURL_SOCKOPT_OK;
}

// Replaces curl's own close, so it has to close the descriptor itself. The entry is removed first:
// the system may reuse the number at once, and a stale entry would then point at an unrelated
// socket.
int close_socket(void* user, curl_socket_t socket) {
  auto& sockets = static_cast<Transfer*>(user)->sockets;
  sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
  return ::close(socket);
}

// Whether an address is the one given as text and port.
bool is_endpoint(const sockaddr_storage& address, const HttpConnection& connection, bool local) {
  // The comparison is on text, so it matches only addresses spelled as inet_ntop spells them.
  // Ports are turned from network to host order first, and an address family other than IPv4 or
  // IPv6 never matches.
  const std::string& ip = local ? connection.local_ip : connection.remote_ip;
  const int port = local ? connection.local_port : connection.remote_port;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return ntohs(v4.sin_port) == port && ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) &&
           ip == text;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return ntohs(v6.sin6_port) == port && ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) &&
           ip == text;
  }
  return false;
}

// The inode of this handle's socket whose two ends are the connection's: only one open socket can
// have them, so it is the connection itself. 0 when none matches.
std::uint64_t connection_socket_id(const Transfer& transfer, const HttpConnection& connection) {
  for (curl_socket_t socket : transfer.sockets) {
    sockaddr_storage local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
      // A socket that is not connected has no peer, so getpeername fails for it; the search goes
      // on to the next one.
      continue;
    }
    if (!is_endpoint(local, connection, true) || !is_endpoint(remote, connection, false)) continue;
    struct stat info {};
    if (::fstat(socket, &info) != 0 || !S_ISSOCK(info.st_mode)) return 0;
    return static_cast<std::uint64_t>(info.st_ino);
  }
  return 0;
}

// Carries the hook into the curl callback and its refusal back out. Both pointers are borrowed,
// from the Transfer and the request, which outlive the curl_easy_perform call.
struct SendCheck {
  const Transfer* transfer = nullptr;
  const std::function<std::optional<std::string>(const HttpConnection&)>* check = nullptr;
  std::optional<std::string> refusal;
};

// curl calls this once the connection is ready and before the request goes out on it, for a reused
// connection as well as a new one. It runs on the blocking pool's thread, and so does the
// request's hook.
int check_before_send(void* user, char* remote_ip, char* local_ip, int remote_port,
                      int local_port) {
  auto& gate = *static_cast<SendCheck*>(user);
  // curl passes the remote address first, while HttpConnection takes the local end first, hence
  // the changed order. A null address becomes empty text, which matches no socket and leaves the
  // id at 0.
  HttpConnection connection{local_ip ? local_ip : "", local_port, remote_ip ? remote_ip : "",
                            remote_port};
  connection.socket_id = connection_socket_id(*gate.transfer, connection);
  // Text from the hook means refusal and aborts the transfer; an empty optional lets it proceed.
  // The text is stored because curl's result code cannot carry it.
  gate.refusal = (*gate.check)(connection);
  return gate.refusal ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  if (sink.limit) {
    // The min keeps the unsigned subtraction from wrapping. With a limit of 10 and 8 bytes held,
    // room is 2: a chunk of 5 has its first 2 bytes kept and ends the transfer. A body of exactly
    // 10 bytes fits and is not marked truncated.
    const size_t room = *sink.limit - std::min(*sink.limit, sink.body.size());
    if (bytes > room) {
      sink.append(data, room);
      sink.truncated = true;
      return 0;  // ends the transfer; the caller treats it as a bounded read, not a failure
    }
  }
  sink.append(data, bytes);
  // Any count other than the one offered makes curl fail with CURLE_WRITE_ERROR, so a full append
  // has to answer the whole of it.
  return bytes;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(Runtime& runtime, HttpClientOptions options)
      : runtime_(runtime), options_(std::move(options)) {}

  Task<Result<HttpResponse, HttpError>> send(HttpRequest request) override {
    // The request is a by-value parameter and so lives in this coroutine's frame until the await
    // ends, which is what allows the reference capture. The task does not keep the client alive:
    // the caller must hold it until the task is done.
    co_return co_await runtime_.run_blocking([this, &request] { return perform(request); });
  }

 private:
  // A kept handle with its open connections, or a new one.
  std::unique_ptr<Transfer> take_transfer() const {
    if (options_.keep_connections) {
      std::lock_guard lock(pool_mutex_);
      if (!idle_.empty()) {
        // Takes the handle given back last, as its connections have been idle for the shortest
        // time and are the likeliest to be still open.
        auto kept = std::move(idle_.back());
        idle_.pop_back();
        return kept;
      }
    }
    return std::make_unique<Transfer>();
  }

  void give_back(std::unique_ptr<Transfer> transfer) const {
    if (!options_.keep_connections) return;
    // Options (and the pointers to this request's buffers) go back to their defaults; the
    // handle's open connections stay. The socket callbacks are set again by the next request,
    // before the handle can close or open a connection.
    curl_easy_reset(transfer->curl);
    std::lock_guard lock(pool_mutex_);
    // When four handles are already waiting, this one is not stored and its connections close as
    // the parameter is destroyed, after the lock is released.
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(transfer));
  }

  // Runs on a pool thread, possibly several at once, each with a Transfer of its own. The handle
  // is given back after failures too, not only after a reply.
  Result<HttpResponse, HttpError> perform(const HttpRequest& request) const {
    auto transfer = take_transfer();
    if (!transfer->curl)
      return HttpError{HttpError::Stage::Send, "could not create a transfer handle"};
    auto result = perform_with(*transfer, request);
    give_back(std::move(transfer));
    return result;
  }

  Result<HttpResponse, HttpError> perform_with(Transfer& transfer,
                                               const HttpRequest& request) const {
    CURL* curl = transfer.curl;
    // Set on every request, kept handle or new, because give_back() resets the options.
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &note_socket);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &transfer);

    char error_buffer[CURL_ERROR_SIZE] = {};
    BodySink sink;
    sink.limit = request.max_body_bytes;
    sink.secret = request.secret_reply;
    curl_slist* header_list = nullptr;
    for (const auto& [name, value] : request.headers) {
      header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
    }
    // A body goes out with its headers. Over 1 MiB curl would first send "Expect: 100-continue"
    // and wait a second for an interim answer that the agent's RPC server never gives.
    if (request.method == "POST") header_list = curl_slist_append(header_list, "Expect:");
    // curl copies each header string into the list but only borrows the list itself, so it must
    // live until curl_easy_perform has returned.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list,
                                                                        &curl_slist_free_all);

    set_transfer_rules(
        curl,
        {.url = request.url.c_str(), .protocols = "http,https", .error_buffer = error_buffer});
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    // Without a value curl's own connect timeout applies, still within the overall one above.
    if (options_.connect_timeout) {
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(options_.connect_timeout->count()));
    }
    // An empty proxy turns off every proxy, those named in the environment included.
    if (!options_.use_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    SendCheck gate{.transfer = &transfer, .check = &request.before_send};
    // Installed only when the request has a hook, since calling an empty std::function would throw
    // inside a curl callback.
    if (request.before_send) {
      curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &check_before_send);
      curl_easy_setopt(curl, CURLOPT_PREREQDATA, &gate);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (!options_.user_agent.empty())
      curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      // curl does not copy this buffer; it reads from the request while sending. The explicit size
      // lets the body contain zero bytes, where curl would otherwise stop at the first one.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    } else {
      // Any method other than POST goes out as a GET, without request.body.
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Both conditions are needed: the write error shows that the transfer stopped in the callback,
    // and the flag that the limit was the cause. The order of these checks counts, as this case
    // would otherwise be reported by the general failure below.
    if (code == CURLE_WRITE_ERROR && sink.truncated) {
      return HttpResponse{status, std::move(sink.body), true};
    }
    // Tested before the general failure, so that the error carries the hook's own words and not
    // curl's message about an aborted callback.
    if (gate.refusal) {
      return HttpError{HttpError::Stage::Send, fmt::format("error sending request for url ({}): {}",
                                                           request.url, *gate.refusal)};
    }
    if (code != CURLE_OK) {
      std::string detail = transfer_failure_detail(code, error_buffer);
      std::string text = fmt::format("error sending request for url ({}): {}", request.url, detail);
      // A status line was read, so the failure came while the body was arriving.
      const auto stage = status != 0 ? HttpError::Stage::Body : HttpError::Stage::Send;
      if (stage == HttpError::Stage::Body) {
        text = fmt::format("error reading response body from url ({}): {}", request.url, detail);
      }
      // A timeout halfway through a 200 reply gives stage Body with status 200; a refused
      // connection gives stage Send with status 0.
      return HttpError{stage, std::move(text), stage == HttpError::Stage::Body ? status : 0};
    }
    return HttpResponse{status, std::move(sink.body), false};
  }

  // Limits the waiting handles, not the requests in flight: a fifth concurrent request still gets
  // a handle of its own.
  static constexpr std::size_t kMaxIdleHandles = 4;

  // Held by reference, so the runtime must outlive the client.
  Runtime& runtime_;
  HttpClientOptions options_;
  // The pool is mutable because perform() and its helpers are const; idle_ is touched only with
  // this mutex held.
  mutable std::mutex pool_mutex_;
  mutable std::vector<std::unique_ptr<Transfer>> idle_;
};

}  // namespace

Result<std::shared_ptr<HttpClient>, std::string> make_curl_http_client(Runtime& runtime,
                                                                       HttpClientOptions options) {
  // The process-wide set-up has to come before the first curl_easy_init. Its failure is reported
  // here, so no client exists without it.
  if (const CURLcode code = ensure_curl_global(); code != CURLE_OK) {
    return Failure{std::string(curl_easy_strerror(code))};
  }
  return std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>(runtime, std::move(options)));
}

// Builds the text from the code alone, not from the reason a server sent: 404 gives "404 Not
// Found", while a code absent from the table, such as 299, gives just "299".
std::string status_with_reason(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 100:
      reason = "Continue";
      break;
    case 101:
      reason = "Switching Protocols";
      break;
    case 102:
      reason = "Processing";
      break;
    case 103:
      reason = "Early Hints";
      break;
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 202:
      reason = "Accepted";
      break;
    case 203:
      reason = "Non-Authoritative Information";
      break;
    case 204:
      reason = "No Content";
      break;
    case 205:
      reason = "Reset Content";
      break;
    case 206:
      reason = "Partial Content";
      break;
    case 207:
      reason = "Multi-Status";
      break;
    case 208:
      reason = "Already Reported";
      break;
    case 226:
      reason = "IM Used";
      break;
    case 300:
      reason = "Multiple Choices";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 303:
      reason = "See Other";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 305:
      reason = "Use Proxy";
      break;
    case 307:
      reason = "Temporary Redirect";
      break;
    case 308:
      reason = "Permanent Redirect";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 402:
      reason = "Payment Required";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 406:
      reason = "Not Acceptable";
      break;
    case 407:
      reason = "Proxy Authentication Required";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 409:
      reason = "Conflict";
      break;
    case 410:
      reason = "Gone";
      break;
    case 411:
      reason = "Length Required";
      break;
    case 412:
      reason = "Precondition Failed";
      break;
    case 413:
      reason = "Payload Too Large";
      break;
    case 414:
      reason = "URI Too Long";
      break;
    case 415:
      reason = "Unsupported Media Type";
      break;
    case 416:
      reason = "Range Not Satisfiable";
      break;
    case 417:
      reason = "Expectation Failed";
      break;
    case 418:
      reason = "I'm a teapot";
      break;
    case 421:
      reason = "Misdirected Request";
      break;
    case 422:
      reason = "Unprocessable Entity";
      break;
    case 423:
      reason = "Locked";
      break;
    case 424:
      reason = "Failed Dependency";
      break;
    case 425:
      reason = "Too Early";
      break;
    case 426:
      reason = "Upgrade Required";
      break;
    case 428:
      reason = "Precondition Required";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 431:
      reason = "Request Header Fields Too Large";
      break;
    case 451:
      reason = "Unavailable For Legal Reasons";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    case 505:
      reason = "HTTP Version Not Supported";
      break;
    case 506:
      reason = "Variant Also Negotiates";
      break;
    case 507:
      reason = "Insufficient Storage";
      break;
    case 508:
      reason = "Loop Detected";
      break;
    case 510:
      reason = "Not Extended";
      break;
    case 511:
      reason = "Network Authentication Required";
      break;
    default:
      break;
  }
  return reason ? fmt::format("{} {}", status, reason) : std::to_string(status);
}

}  // namespace velkarune::api
