/*
 * Runs an HTTP server on a thread of its own and answers an RPC call from the first source that
 * has something: a queued reply, then a set result, then the built-in answers. The test's setters
 * and the server's handlers meet in Impl, whose mutex guards the queues, results, texts and log. A
 * request is logged before its reply is chosen, and a delay is waited out with the mutex free. The
 * constructor returns once the server is running; stop() wakes delayed replies, then ends the
 * server and joins the thread.
 */
#include "fake_service.h"

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

namespace velkarune::testing {

using nlohmann::json;

// The id is fixed at 1 because the reply is built before any request is seen; the answers made in
// on_rpc() repeat the caller's id.
ScriptedReply ScriptedReply::result(const json& result) {
  return {.body = json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}.dump()};
}

ScriptedReply ScriptedReply::error(std::int64_t id, std::string_view message) {
  return {
      .body =
          json{{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"ErrorID", id}, {"ErrorMsg", message}}}}
              .dump()};
}

ScriptedReply ScriptedReply::raw(std::string body, int status) {
  return {.status = status, .body = std::move(body)};
}

ScriptedReply ScriptedReply::text(std::string body, int status) {
  return {.status = status, .body = std::move(body), .content_type = "text/plain"};
}

namespace {

// The answers of a service that knows nobody in particular: any sign-in succeeds and the tokens it
// issues stay valid.
json built_in_result(const std::string& method, const json& params, std::atomic<int>& issued) {
  if (method == "AuthentificateLauncher") {
    return {{"Token", fmt::format("standin-{:08x}", ++issued)}, {"ServiceFlags", 0}};
  }
  if (method == "GetTokenInfo") {
    // A token is known by its prefix alone, not by a list: "standin-00000001" passes even if it
    // was not issued. The type checks come first because params is whatever the client sent, and
    // get<std::string>() throws on another type.
    const bool ours = params.is_array() && !params.empty() && params[0].is_string() &&
                      params[0].get<std::string>().rfind("standin-", 0) == 0;
    if (!ours) return nullptr;
    return {{"ServiceFlags", 0}, {"TimeLeft", -1}};
  }
  if (method == "CreateAccountLauncher") return {{"ErrorID", 0}};
  if (method == "GetWowLoginTicket")
    return {{"LoginTicket", "standin-ticket"}, {"PortalAddress", "127.0.0.1:3724"}};
  if (method == "GetLauncherChangelog") return {{"versions", json::array()}};
  if (method == "GetAllRealmsInfo") return {{"Realms", json::array()}};
  if (method == "GetTotalOnlinePlayerCount") return {{"OnlinePlayers", 0}};
  if (method == "GetLauncherLastNews") return {{"News", json::array()}};
  return nullptr;
}

}  // namespace

struct FakeService::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards the fields below it except issued_tokens. It is not recursive, so do not call a method
  // that locks it while holding it.
  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, std::deque<ScriptedReply>, std::less<>> scripted;
  std::deque<ScriptedReply> country_replies;
  std::string default_country = "US";
  std::string captcha_script;
  std::string captcha_frame;
  std::map<std::string, std::function<json()>> results;
  std::vector<RecordedRequest> log;
  std::atomic<int> issued_tokens{0};

  void record(const httplib::Request& req, std::string rpc_method) {
    std::lock_guard lock(mutex);
    log.push_back({req.method, req.path, std::move(rpc_method), req.body,
                   req.get_header_value("Content-Type"), req.get_header_value("User-Agent")});
  }

  // The caller must hold the mutex. An emptied queue stays in the map and gives nullopt, which
  // sends the caller on to its next source.
  std::optional<ScriptedReply> take(std::deque<ScriptedReply>& queue) {
    if (queue.empty()) return std::nullopt;
    ScriptedReply reply = std::move(queue.front());
    queue.pop_front();
    return reply;
  }

  // Holds the reply back for its delay, or until the service stops.
  void wait(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    std::unique_lock lock(mutex);
    // Frees the mutex while it sleeps, so other requests and setters go on. If the stop came
    // first, the predicate makes it return at once.
    stopping_cv.wait_for(lock, delay, [this] { return stopping; });
  }

  void answer(httplib::Response& res, const ScriptedReply& reply) {
    wait(reply.delay);
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
  }

  void on_rpc(const httplib::Request& req, httplib::Response& res) {
    // Malformed JSON gives a discarded value rather than an exception; is_object() is then false,
    // so the request is logged and handled as a call with an empty method and id 1.
    json request = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    std::string method;
    json params = json::array();
    json id = 1;
    if (request.is_object()) {
      if (auto it = request.find("method"); it != request.end() && it->is_string()) method = *it;
      if (auto it = request.find("params"); it != request.end()) params = *it;
      if (auto it = request.find("id"); it != request.end()) id = *it;
    }
    record(req, method);

    std::optional<ScriptedReply> reply;
    {
      std::lock_guard lock(mutex);
      if (auto it = scripted.find(method); it != scripted.end()) reply = take(it->second);
    }
    std::function<json()> make_result;
    {
      std::lock_guard lock(mutex);
      // Copied out so that it runs after the lock is gone: a maker may then call this service's
      // own methods, which lock the same mutex.
      if (auto it = results.find(method); it != results.end()) make_result = it->second;
    }
    if (!reply) {
      json result = make_result ? make_result() : built_in_result(method, params, issued_tokens);
      json body = {{"jsonrpc", "2.0"}, {"id", id}};
      // A null from set_result() or a maker lands here too, so it yields an error, not a null
      // result.
      if (result.is_null()) {
        body["error"] = {
            {"ErrorID", method == "GetTokenInfo" ? 1 : 404},
            {"ErrorMsg", method == "GetTokenInfo" ? "invalid token" : "unknown method"}};
      } else {
        body["result"] = result;
      }
      reply = ScriptedReply::raw(body.dump());
    }
    answer(res, *reply);
  }

  void on_country(const httplib::Request& req, httplib::Response& res) {
    record(req, "");
    std::optional<ScriptedReply> reply;
    {
      std::lock_guard lock(mutex);
      reply = take(country_replies);
      if (!reply) reply = ScriptedReply::text(default_country + "\n");
    }
    answer(res, *reply);
  }
};

FakeService::FakeService(int port) : impl_(std::make_unique<Impl>()) {
  impl_->server.Post("/rpc", [this](const httplib::Request& req, httplib::Response& res) {
    impl_->on_rpc(req, res);
  });
  impl_->server.Get("/country_code", [this](const httplib::Request& req, httplib::Response& res) {
    impl_->on_country(req, res);
  });
  // The CAPTCHA origin's two files, 404 while unset.
  const auto serve_captcha = [this](const char* path, std::string Impl::*text, const char* type) {
    // The member pointer is followed at each request, so a text set after construction is served
    // too.
    impl_->server.Get(path, [this, text, type](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(impl_->mutex);
      if (((*impl_).*text).empty()) {
        res.status = 404;
      } else {
        res.set_content((*impl_).*text, type);
      }
    });
  };
  serve_captcha("/turnstile/v0/api.js", &Impl::captcha_script, "text/javascript; charset=utf-8");
  serve_captcha("/launcher/captcha-frame.html", &Impl::captcha_frame, "text/html; charset=utf-8");
  // The launcher's update check: the stand-in publishes no release.
  impl_->server.Get("/launcher/latest",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  if (port == 0) {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  } else {
    // Turns a failed bind into -1, so that one check covers both ways of binding. That check comes
    // before the thread starts, since destroying a joinable std::thread would end the program.
    impl_->port = impl_->server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (impl_->port <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
  // The port is already bound, so base_url() is settled. The loop that follows keeps the
  // constructor from returning before the server runs.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() { stop(); }

void FakeService::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex so that a handler between testing the flag and falling asleep cannot
    // miss the wake-up.
    impl_->stopping = true;
  }
  // Without this, the join below could wait out a pending delay.
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  // A second call, such as the destructor's after an explicit stop(), finds nothing to join.
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeService::port() const { return impl_->port; }
std::string FakeService::base_url() const {
  return fmt::format("http://127.0.0.1:{}", impl_->port);
}
std::string FakeService::rpc_url() const { return base_url() + "/rpc"; }

void FakeService::script(const std::string& rpc_method, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted[rpc_method].push_back(std::move(reply));
}

void FakeService::script_country(ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->country_replies.push_back(std::move(reply));
}

// Stored as a maker that returns a copy each time, so both setters share one slot per method and
// the later call wins.
void FakeService::set_result(const std::string& rpc_method, json result) {
  set_result_maker(rpc_method, [result = std::move(result)] { return result; });
}

void FakeService::set_result_maker(const std::string& rpc_method, std::function<json()> make) {
  std::lock_guard lock(impl_->mutex);
  impl_->results[rpc_method] = std::move(make);
}

void FakeService::set_captcha_frame(std::string page) {
  std::lock_guard lock(impl_->mutex);
  impl_->captcha_frame = std::move(page);
}

void FakeService::set_captcha_script(std::string script) {
  std::lock_guard lock(impl_->mutex);
  impl_->captcha_script = std::move(script);
}

void FakeService::set_default_country(std::string code) {
  std::lock_guard lock(impl_->mutex);
  impl_->default_country = std::move(code);
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RecordedRequest> FakeService::requests_for(std::string_view rpc_method) const {
  std::vector<RecordedRequest> out;
  for (auto& request : requests()) {
    // The path test matters for an empty rpc_method, since /country_code requests are logged with
    // one too. Moving leaves the log intact because requests() returns a copy.
    if (request.path == "/rpc" && request.rpc_method == rpc_method)
      out.push_back(std::move(request));
  }
  return out;
}

std::size_t FakeService::country_requests() const {
  std::size_t count = 0;
  for (const auto& request : requests()) count += request.path == "/country_code";
  return count;
}

}  // namespace velkarune::testing
