#pragma once
// The state the engine's units share: the agent's start settings, the tables the tasks hold a share
// of (Orchestrator), the running service and the handle that set-up registers. Only data lives
// here, so that every unit of the engine can depend on it without depending on another unit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/app.h"
#include "core/async_rw_lock.h"
#include "core/runtime.h"
#include "download/active_table.h"
#include "download/agent_client.h"
#include "download/agent_process.h"
#include "download/async_once_cell.h"
#include "download/engine_error.h"

namespace velkarune::download {

// The agent's start settings, filled once per creation and never changed.
struct Aria2Config {
  std::uint16_t rpc_port = 0;  // Config::agent_rpc_port, tried first (see spawn_aria2c)
  std::string rpc_secret;      // 64 lower-case hex digits; never logged
  std::uint32_t max_concurrent_downloads = 1;
  std::uint32_t max_connection_per_server = 8;
  std::uint32_t split = 8;
  std::uint64_t min_split_size = 104'857'600;
  std::string program = "aria2c";  // a bare name is looked up on PATH
};

// The overall speed limit in force, in MB/s (0: none). Set-up hands in the stored one and the
// settings command each new one (apply_agent_speed_limit), so that nothing of the engine reads the
// settings while it runs: every agent started gets it, and the monitor's tuner tries no higher
// concurrency under it.
struct SpeedLimit {
  std::atomic<std::uint32_t> mbps{0};
};

// The game ids whose finalisation task runs.
struct FinalizingGames {
  AsyncRwLock lock;
  std::unordered_set<std::uint32_t> games;
};

// The part of the service that the engine's tasks hold a share of.
struct Orchestrator {
  App& app;
  std::shared_ptr<Aria2Client> rpc;
  std::shared_ptr<ActiveDownloads> active_downloads;
  std::shared_ptr<FinalizingGames> finalizing_games;
  std::shared_ptr<const SpeedLimit> speed_limit;  // the handle's
};

struct DownloadService {
  Aria2Config config;
  std::shared_ptr<Orchestrator> orchestrator;
  std::shared_ptr<Aria2Client> rpc;  // the same client as orchestrator->rpc
  // True from the agent's first answer until its process is reported ended.
  std::shared_ptr<std::atomic<bool>> agent_alive;
  // The agent process started last; only the respawn takes this lock (after respawn_lock).
  struct AgentChild {
    AsyncRwLock lock;
    std::shared_ptr<ProcessHandle> process;
  } agent_child;
  AsyncRwLock respawn_lock;  // its exclusive side serialises respawns
};

// The engine parts that the service starts and calls: the monitor loop (started once per created
// service), the count of the rows an earlier run left (once the created agent has its speed
// limit) and the restart of one download from its pending row (used after a respawn). Unset ones
// are skipped; a missing resume counts as a failed restart.
struct EngineHooks {
  std::function<void(std::shared_ptr<Orchestrator>)> start_monitor;
  std::function<void(App&)> count_pending;
  std::function<Task<EngineResult<void>>(std::shared_ptr<DownloadService>, std::uint32_t)>
      resume_download;
};

// The shared state object, registered empty at set-up.
struct DownloadServiceHandle {
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::download::service::DownloadServiceHandle";
  AsyncOnceCell<DownloadService> cell;
  EngineHooks hooks;
  std::shared_ptr<SpeedLimit> speed_limit = std::make_shared<SpeedLimit>();
};

}  // namespace velkarune::download
