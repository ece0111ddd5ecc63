#pragma once
// What a failed status poll does: the tuners take an unhealthy tick, and after
// kRespawnAfterFailures failures in a row the active table is emptied and the agent restarted with
// those downloads.

#include <cstdint>

#include "core/runtime.h"
#include "download/engine_error.h"
#include "download/engine_state.h"

namespace velkarune::download {

inline constexpr std::uint32_t kRespawnAfterFailures = 5;

Task<void> on_failed_poll(Orchestrator& orchestrator, std::uint32_t& consecutive_failures,
                          const EngineError& error);

}  // namespace velkarune::download
