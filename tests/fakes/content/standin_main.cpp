// content-standin --root DIR [--port N] [--rate BYTES_PER_S] [--fault PATH=KIND]...
// Serves DIR over HTTP on 127.0.0.1 until SIGINT or SIGTERM and prints its base URL as the first
// line of standard output. KIND: notfound, reset, wrong, stall, drop:BYTES (each for ever).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "content_server.h"
#include "support/stop_signals.h"

namespace {

using velkarune::fakes::ContentFault;
using velkarune::fakes::FaultSpec;

int usage() {
  std::cerr << "usage: content-standin --root DIR [--port N] [--rate BYTES_PER_S] [--fault "
               "PATH=KIND]...\n"
               "       KIND: notfound | reset | wrong | stall | drop:BYTES\n";
  return 2;
}

// Fills fault from the KIND text, or answers false and leaves it untouched for an unknown one.
// "drop:1000" sets after_bytes to 1000 and a bare "drop:" sets 0, while "drop" without the colon
// is refused.
bool parse_fault(const std::string& kind, FaultSpec& fault) {
  if (kind == "notfound")
    fault.kind = ContentFault::NotFound;
  else if (kind == "reset")
    fault.kind = ContentFault::Reset;
  else if (kind == "wrong")
    fault.kind = ContentFault::WrongBytes;
  else if (kind == "stall")
    fault.kind = ContentFault::Stall;
  else if (kind.rfind("drop:", 0) == 0) {
    fault.kind = ContentFault::DropMidBody;
    fault.after_bytes = std::strtoull(kind.c_str() + 5, nullptr, 10);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  // Wider than a port number so that the range check sees the value as typed: 65536 is refused
  // here, where narrowing it first would have turned it into 0.
  unsigned long port = 0;
  unsigned long long rate = 0;
  std::vector<std::pair<std::string, FaultSpec>> faults;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--root") {
      root = value;
    } else if (arg == "--port") {
      port = std::strtoul(value.c_str(), nullptr, 10);
      if (port > 65535) return usage();
    } else if (arg == "--rate") {
      rate = std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--fault") {
      const auto eq = value.find('=');
      FaultSpec fault;
      // The first "=" splits path from kind, so a path can't contain one. The npos test must come
      // first: npos + 1 wraps to 0, and a lone "stall" would then parse as a kind without a path.
      if (eq == std::string::npos || !parse_fault(value.substr(eq + 1), fault)) return usage();
      faults.emplace_back(value.substr(0, eq), fault);
    } else {
      return usage();
    }
  }
  if (root.empty()) return usage();

  const velkarune::testing::StopSignals stop_signals;  // before the server's threads start

  try {
    velkarune::fakes::ContentServer server(root, static_cast<std::uint16_t>(port));
    server.set_rate(rate);
    // Rate and faults are set before the URL is printed, so a client that waits for that line
    // meets them from its first request.
    for (const auto& [path, fault] : faults) server.set_fault(path, fault);
    // The flush matters when standard output is a pipe: the line would otherwise stay in the
    // buffer while the next call blocks.
    std::cout << server.base_url() << std::endl;
    stop_signals.wait();
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "content-standin: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
