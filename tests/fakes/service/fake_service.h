#pragma once
// A stand-in for the game service on 127.0.0.1 at a port chosen at run time: the JSON-RPC endpoint
// "/rpc" answering the launcher's eight methods, and the geolocation endpoint "/country_code".
// Tests queue replies per method (status, body, delay); a method without a queued reply gets its
// built-in answer. Every request is recorded with its body byte for byte.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkarune::testing {

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::string content_type = "application/json";

  // {"jsonrpc":"2.0","id":1,"result":...}
  static ScriptedReply result(const nlohmann::json& result);
  // {"jsonrpc":"2.0","id":1,"error":{"ErrorID":id,"ErrorMsg":message}}
  static ScriptedReply error(std::int64_t id, std::string_view message);
  // The exact body text (for malformed or unusual replies).
  static ScriptedReply raw(std::string body, int status = 200);
  // A plain-text body, as the geolocation endpoint answers.
  static ScriptedReply text(std::string body, int status = 200);
};

struct RecordedRequest {
  std::string http_method;  // "POST", "GET"
  std::string path;         // "/rpc", "/country_code"
  std::string rpc_method;   // the JSON-RPC "method", empty when the body had none
  std::string body;         // byte for byte as received
  std::string content_type;
  std::string user_agent;
};

class FakeService {
 public:
  // Binds 127.0.0.1; port 0 lets the system choose.
  explicit FakeService(int port = 0);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::string rpc_url() const;   // base_url() + "/rpc"

  // Queues a reply for the next call of the method; replies are used once, in order.
  void script(const std::string& rpc_method, ScriptedReply reply);
  // Queues a reply of the geolocation endpoint.
  void script_country(ScriptedReply reply);
  // The geolocation endpoint's answer when nothing is queued ("US" at start).
  void set_default_country(std::string code);
  // The result of every call of the method that nothing is queued for, in place of the built-in
  // one.
  void set_result(const std::string& rpc_method, nlohmann::json result);
  // As set_result, the result made afresh at each call (a realm's Lastupdate that stays current).
  void set_result_maker(const std::string& rpc_method, std::function<nlohmann::json()> make);
  // The script served at /turnstile/v0/api.js, so that base_url() can stand in for the CAPTCHA
  // provider's origin; empty (the start) answers 404.
  void set_captcha_script(std::string script);
  // The CAPTCHA frame page served at /launcher/captcha-frame.html (the launcher's own,
  // web/captcha-frame), which loads that script; empty (the start) answers 404.
  void set_captcha_frame(std::string page);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view rpc_method) const;
  std::size_t country_requests() const;

  // Ends waiting delays and stops answering (the destructor calls it).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkarune::testing
