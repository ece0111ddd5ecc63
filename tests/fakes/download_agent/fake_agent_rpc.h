#pragma once
// The agent's JSON-RPC endpoint "/jsonrpc" on 127.0.0.1 at a port chosen at run time, answering
// each POST with the next scripted reply (status and body, used once, in order) or, when none is
// queued, {"id":"1","jsonrpc":"2.0","result":"OK"}. Every request body is recorded byte for byte,
// and of its headers Content-Type and Expect (empty where the request had none).

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace velkarune::testing {

struct AgentReply {
  int status = 200;
  std::string body;
};

class FakeAgentRpc {
 public:
  FakeAgentRpc();
  ~FakeAgentRpc();
  FakeAgentRpc(const FakeAgentRpc&) = delete;
  FakeAgentRpc& operator=(const FakeAgentRpc&) = delete;

  int port() const { return port_; }
  std::string endpoint() const;  // "http://127.0.0.1:<port>/jsonrpc"

  void script(AgentReply reply);
  std::vector<std::string> bodies() const;
  std::vector<std::string> content_types() const;
  std::vector<std::string> expect_headers() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::deque<AgentReply> replies_;
  std::vector<std::string> bodies_;
  std::vector<std::string> content_types_;
  std::vector<std::string> expect_headers_;
};

}  // namespace velkarune::testing
