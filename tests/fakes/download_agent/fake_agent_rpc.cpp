/*
 * Runs an HTTP server on a background thread for as long as the object lives, so that a client
 * under test can talk to it over a real socket. The POST handler records what arrived and takes
 * the next queued reply, while the test's thread queues replies and reads the records. One mutex
 * guards the queue and the records between the two sides. A reply has to be queued before the
 * request it is meant for.
 */
#include "fake_agent_rpc.h"

#include <chrono>

#include <httplib.h>

namespace velkarune::testing {

FakeAgentRpc::FakeAgentRpc() : server_(std::make_unique<httplib::Server>()) {
  server_->Post("/jsonrpc", [this](const httplib::Request& request, httplib::Response& response) {
    AgentReply reply{200, R"({"id":"1","jsonrpc":"2.0","result":"OK"})"};
    {
      std::lock_guard lock(mutex_);
      // One entry goes into each list under the same lock, so equal indexes describe the same
      // request.
      bodies_.push_back(request.body);
      content_types_.push_back(request.get_header_value("Content-Type"));
      expect_headers_.push_back(request.get_header_value("Expect"));
      if (!replies_.empty()) {
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    response.status = reply.status;
    response.set_content(reply.body, "application/json");
  });
  // Binding before the thread starts makes the port known to endpoint() without a race.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAgentRpc::~FakeAgentRpc() {
  // Ends listen_after_bind, without which the join would never return.
  server_->stop();
  thread_.join();
}

std::string FakeAgentRpc::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc";
}

void FakeAgentRpc::script(AgentReply reply) {
  std::lock_guard lock(mutex_);
  replies_.push_back(std::move(reply));
}

std::vector<std::string> FakeAgentRpc::bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

std::vector<std::string> FakeAgentRpc::content_types() const {
  std::lock_guard lock(mutex_);
  return content_types_;
}

std::vector<std::string> FakeAgentRpc::expect_headers() const {
  std::lock_guard lock(mutex_);
  return expect_headers_;
}

}  // namespace velkarune::testing
