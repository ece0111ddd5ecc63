#pragma once
// The steps behind download/service.h, for download/service.cpp and its tests only;
// other modules use download/service.h.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "download/service.h"

namespace velkarune::platform {
class AgentProcesses;
}

namespace velkarune::download {

// The last lines of one agent process, "[out] …" or "[err] …", logged when it ends.
struct OutputBuffer {
  std::mutex mutex;
  std::deque<std::string> lines;
  std::shared_ptr<TryCauses> try_causes;  // also given each line of standard output, when set
};

// The record of the agents this launcher started.
platform::AgentProcesses& agent_records();

// Lets agents start again after kill_orphan_agents(AgentStopFor::Exit): for tests that go on in
// the same process.
void forget_exit_begun();

// Appends "[{tag}] {line}", dropping the oldest line beyond 50. Lines that cannot explain an end
// are not kept: blank lines, and the "Checksum error detected." the agent prints for every file of
// a new install, which would fill the 50 lines a crash is shown with.
void push_output_line(OutputBuffer& buffer, std::string_view tag, std::string_view line);

// 32 bytes of the system's random source as 64 lower-case hex digits; Internal "rpc secret: {}"
// when the source fails.
EngineResult<std::string> random_rpc_secret();

// The agent's start arguments in their order; the secret travels in the file named by
// secret_file.
std::vector<std::string> agent_arguments(const Aria2Config& config, const std::string& secret_file);

}  // namespace velkarune::download
