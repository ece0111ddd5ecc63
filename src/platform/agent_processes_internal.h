#pragma once
// The steps behind platform/agent_processes.h, for platform/agent_processes.cpp and its tests only;
// other modules use platform/agent_processes.h.

#include <optional>

#include "platform/agent_processes.h"

namespace velkarune::platform {

// What /proc says about a live process of this user; none when it is gone or not ours.
std::optional<AgentProcess> inspect_process(int pid);

}  // namespace velkarune::platform
