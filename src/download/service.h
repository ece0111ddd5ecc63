#pragma once
// The download service: the one object through which the engine reaches its agent (aria2c). It is
// created on first use by ensure_download_service, which draws a fresh secret, starts the agent
// behind a port probe and a readiness wait, starts the monitor, applies the speed limit in force
// and counts the pending downloads left from an earlier run (the monitor and the count through the
// hooks set-up wires in, download/engine_setup.h). It then lives until the process ends.
//
// The agent: the program named by the configuration (aria2c on PATH unless VELKARUNE_AGENT_PATH
// names another), RPC on 127.0.0.1 only with IPv6 off (so it never falls back to [::1] when someone
// else holds the IPv4 port), started with a secret of 32 random bytes as hex. The secret is never
// logged, stored or shown; it reaches the agent through a private file read at start-up rather
// than its command line, which every local user can read in /proc, and goes out in a request only
// to a socket of the agent process itself, never through a proxy. Every agent started is
// recorded (platform/agent_processes.h) so that the orphan kill touches only our own agents, never
// another aria2c.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "core/runtime.h"
#include "download/active_table.h"
#include "download/engine_error.h"
#include "download/engine_state.h"

namespace velkarune::download {

inline constexpr std::size_t kOutputBufferLines = 50;
inline constexpr int kReadinessAttempts = 20;
inline constexpr std::chrono::milliseconds kReadinessPause{150};
inline constexpr std::chrono::milliseconds kPortProbeLimit{200};
// Ports tried for the agent: the configured one, then free ones the kernel picks.
inline constexpr int kPortAttempts = 8;
// Finished results the agent keeps. Its default (1000) drops the oldest while a bigger game is
// still polled, and a poll naming a dropped GID fails as a whole; results are removed once a
// download is handed to finalisation, failed or cancelled, so this only bounds the live ones.
inline constexpr std::uint32_t kAgentKeptResults = 1'000'000;

// The service, created first when the cell is empty. A failed creation leaves no service, no
// tables and no monitor; the next caller tries again with a new secret.
Task<EngineResult<std::shared_ptr<DownloadService>>> ensure_download_service(
    App& app, DownloadServiceHandle& handle);

// The time a stopped agent is given to save its control files and end before it is killed.
inline constexpr std::chrono::seconds kAgentStopGrace{3};
// Before a start (and at shutdown_download_service) a killed agent is waited for until it has let
// go of the port; the exit does not wait for that, and from the exit on no agent starts (a respawn
// or a command then fails).
enum class AgentStopFor { Start, Exit };

// Stops every recorded agent of this launcher that still runs: SIGTERM, so that it saves its
// control files and no part-done piece is fetched again, then SIGKILL for one still running after
// kAgentStopGrace. Synchronous, and bounded by that grace (plus, before a start, the kill's end),
// whatever other stop runs at the same time.
void kill_orphan_agents(AgentStopFor purpose = AgentStopFor::Start);

// Restarts the agent when it has ended (serialised with every other restart); nothing when alive.
Task<EngineResult<void>> revive_agent(App& app, DownloadService& service);

// The settings' speed-limit hook, given each limit once stored: the engine keeps it for the agents
// it starts and the monitor, hands it to a running agent and answers a failure as the command's
// error record; none when no service exists (nothing is started for this).
Task<std::optional<Result<void, AppError>>> apply_agent_speed_limit(App& app, std::uint32_t mbps);

}  // namespace velkarune::download
