/*
 * Reacts to each failed poll by stepping the tuners down and, once enough failures have come in a
 * row, by moving the whole active table into a restart task. The table's locks are held only to
 * copy, write back or move entries out; ticks, calls to the agent and store writes happen after
 * they are released. The failure counter belongs to the caller and must outlive the awaited task,
 * which changes it through a reference.
 */
#include "download/unhealthy_poll.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/logging.h"
#include "download/agent_downloads.h"
#include "download/respawn.h"
#include "download/store.h"
#include "download/tuner.h"

namespace velkarune::download {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";

// Every tuner takes an unhealthy tick; the agent is told the values that changed.
Task<void> step_tuners_unhealthy(Orchestrator& orchestrator) {
  ActiveDownloads& table = *orchestrator.active_downloads;
  std::vector<std::pair<std::uint32_t, ConcurrencyTuner>> tuners;
  {
    auto downloads = co_await table.read();
    for (const auto& [game_id, entry] : downloads.map()) {
      if (entry.tuner) tuners.emplace_back(game_id, *entry.tuner);
    }
  }
  std::vector<std::uint32_t> changes;
  for (auto& [game_id, tuner] : tuners) {
    (void)game_id;
    // Only a tuner above 1 reports a change. Tuners at 2, 1 and 4 give two changes, both with the
    // value 1.
    if (auto step = tuner_tick(tuner, false); step.changed) changes.push_back(step.concurrent);
  }
  if (!tuners.empty()) {
    auto downloads = co_await table.write();
    for (auto& [game_id, tuner] : tuners) {
      // The table was unlocked since the copies were made, so an entry may have gone; its tuner is
      // then dropped.
      if (auto* entry = downloads.find(game_id)) entry->tuner = std::move(tuner);
    }
  }
  for (std::uint32_t value : changes)
    co_await set_max_concurrent_downloads(*orchestrator.rpc, value, "tuner (unhealthy)");
}

// The table emptied and its downloads handed to a restart of the agent.
Task<void> respawn_with_table(Orchestrator& orchestrator, std::uint32_t& consecutive_failures) {
  ActiveDownloads& table = *orchestrator.active_downloads;
  std::size_t count = 0;
  {
    auto downloads = co_await table.read();
    count = downloads->size();
  }
  if (count == 0) {
    // With nothing to resume no restart is made, and another full run of failures is needed before
    // this is looked at again.
    consecutive_failures = 0;
    co_return;
  }
  std::vector<ActiveDownload> removed;
  {
    auto downloads = co_await table.write();
    removed.reserve(downloads->size());
    for (auto& [game_id, entry] : downloads.map()) {
      (void)game_id;
      removed.push_back(std::move(entry));
    }
    downloads->clear();
  }
  // Must come before the spawn below, which moves the list away.
  for (const auto& download : removed) {
    keep_completed_for_resume(orchestrator.app.stores, download.game_id, download.completed_bytes);
  }
  log::warn(kTarget,
            fmt::format("aria2 RPC unresponsive for {} ticks — auto-respawning + resuming",
                        kRespawnAfterFailures),
            {log::field("count", static_cast<std::uint64_t>(removed.size()))});
  // Spawned, not awaited, so the poll that failed does not wait for the restart.
  orchestrator.app.runtime.spawn(respawn_aria2c(orchestrator.app, std::move(removed)),
                                 "aria2 respawn");
  consecutive_failures = 0;
}

}  // namespace

Task<void> on_failed_poll(Orchestrator& orchestrator, std::uint32_t& consecutive_failures,
                          const EngineError& error) {
  // Stops at the maximum, since wrapping to 0 would make a long outage look like a fresh one.
  if (consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++consecutive_failures;
  log::warn(kTarget, fmt::format("aria2 multicall failed: {}", display_text(error)),
            {log::field("consecutive_failures", consecutive_failures)});
  // Runs before the restart check, so on the fifth failure the entries handed over already carry
  // their stepped tuners.
  co_await step_tuners_unhealthy(orchestrator);
  if (consecutive_failures >= kRespawnAfterFailures)
    co_await respawn_with_table(orchestrator, consecutive_failures);
}

}  // namespace velkarune::download
