#include "download/service.h"
#include "download/service_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <glib.h>

#include "config.h"
#include "core/logging.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/state_registry.h"
#include "download/download_error.h"
#include "platform/agent_processes.h"
#include "platform/hex_text.h"
#include "platform/loopback_sockets.h"
#include "platform/random_bytes.h"

namespace velkarune::download {

namespace {

// The capture of one agent process, given each of its events: logs its lines under the target
// "aria2" and its end with the last 50 lines, clears agent_alive and forgets the process in the
// record.
void capture_aria2_output(OutputBuffer& buffer, std::atomic<bool>& agent_alive, int pid,
                          const ProcessEvent& event);

// Stops leftovers (waiting until they have let go of the port), probes the port, starts the agent
// and its output capture, and waits until it answers: it asks only once the listener on the port is
// the agent's own and stops waiting when the agent ends. A port another program holds (before the
// start or taken meanwhile) moves the agent to a free one; port_in_use only when none could be
// had. Nothing starts once the exit has begun. Every failure is Internal with an error key or a
// text naming the step.
Task<EngineResult<std::shared_ptr<ProcessHandle>>> spawn_aria2c(
    App& app, const Aria2Config& config, const Aria2Client& client,
    std::shared_ptr<std::atomic<bool>> agent_alive);

namespace fs = std::filesystem;

// The exit has begun: no agent starts any more.
std::atomic<bool> exit_begun{false};

EngineError exiting_error() {
  return EngineError::internal("the launcher is exiting: no download agent starts");
}

constexpr std::string_view kServiceTarget = "velkarune_launcher_lib::download::service";
constexpr std::string_view kAria2Target = "velkarune_launcher_lib::download::aria2";
// The agent's own lines go under a plain target, not a module path.
constexpr std::string_view kAgentOutputTarget = "aria2";
constexpr std::string_view kAgentImageName = "aria2c";

std::string optional_number(const std::optional<int>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// A private file holding the secret in aria2's option-file form; removed when the wait for the
// agent ends, by which time the agent has read it.
class SecretFile {
 public:
  static Result<SecretFile, std::string> create(const std::string& secret) {
    const auto runtime = user_runtime_dir();
    const fs::path dir = runtime ? *runtime : fs::temp_directory_path();
    std::string pattern = (dir / "velkarune-agent-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());  // created 0600, readable by this user only
    if (fd < 0) return Failure{fmt::format("agent option file: {}", last_os_error_text())};
    const std::string content = fmt::format("rpc-secret={}\n", secret);
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const std::string failure = written ? std::string() : last_os_error_text();
    ::close(fd);
    SecretFile file(pattern);
    if (!written) return Failure{fmt::format("agent option file: {}", failure)};
    return file;
  }
  SecretFile(SecretFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  SecretFile& operator=(SecretFile&&) = delete;
  ~SecretFile() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit SecretFile(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

struct SpeedLimitOutcome {
  std::uint32_t mbps = 0;
  std::string value;  // "0" or "{N}M"
  EngineResult<void> applied;
};

Task<SpeedLimitOutcome> apply_speed_limit(std::uint32_t mbps, const Aria2Client& client) {
  std::string value = mbps > 0 ? fmt::format("{}M", mbps) : std::string("0");
  Json options = Json::object();
  options["max-overall-download-limit"] = value;
  auto applied = co_await aria2_change_global_option(client, std::move(options));
  co_return SpeedLimitOutcome{mbps, std::move(value), std::move(applied)};
}

EngineResult<std::shared_ptr<api::HttpClient>> agent_http_client(App& app) {
  // No proxy ever sits between the launcher and its agent: every request carries the secret.
  api::HttpClientOptions options;
  options.timeout = kAgentRequestTimeout;
  options.connect_timeout = kAgentConnectTimeout;
  options.use_proxy = false;
  options.keep_connections = true;  // twice a second the monitor asks again
  auto limited = api::make_curl_http_client(app.runtime, options);
  if (limited) return std::move(*limited);
  log::warn(
      kAria2Target,
      fmt::format(
          "building the agent's HTTP client with time-outs failed: {}; using the default client",
          limited.error()));
  auto fallback = api::make_curl_http_client(
      app.runtime, api::HttpClientOptions{.use_proxy = false, .keep_connections = true});
  if (!fallback)
    return EngineError::internal(fmt::format("aria2 http client: {}", fallback.error()));
  return std::move(*fallback);
}

Task<EngineResult<std::shared_ptr<DownloadService>>> create_service(
    App& app, const DownloadServiceHandle& handle) {
  const EngineHooks& hooks = handle.hooks;
  log::info(kServiceTarget, "download service: lazy-spawning on first access");

  auto secret = random_rpc_secret();
  if (!secret) co_return std::move(secret).error();
  Aria2Config config;
  config.rpc_port = app.config.agent_rpc_port;
  config.rpc_secret = std::move(*secret);
  config.program = app.config.agent_path;

  auto http = agent_http_client(app);
  if (!http) co_return std::move(http).error();
  auto listener = std::make_shared<AgentListener>();
  listener->port = config.rpc_port;
  auto client = std::make_shared<Aria2Client>(Aria2Client{agent_endpoint(config.rpc_port),
                                                          agent_token_param(config.rpc_secret),
                                                          std::move(*http), std::move(listener)});
  auto alive = std::make_shared<std::atomic<bool>>(false);

  auto process = co_await spawn_aria2c(app, config, *client, alive);
  if (!process) co_return std::move(process).error();

  auto orchestrator = std::make_shared<Orchestrator>(
      Orchestrator{app, client, std::make_shared<ActiveDownloads>(),
                   std::make_shared<FinalizingGames>(), handle.speed_limit});
  if (hooks.start_monitor) hooks.start_monitor(orchestrator);

  auto limit = co_await apply_speed_limit(handle.speed_limit->mbps.load(), *client);
  if (!limit.applied) {
    log::warn(kServiceTarget, fmt::format("apply persisted speed limit ({}) failed: {}",
                                          limit.value, display_text(limit.applied.error())));
  } else if (limit.mbps > 0) {
    log::info(kServiceTarget, fmt::format("aria2 global speed limit applied: {} MB/s", limit.mbps));
  }

  if (hooks.count_pending) hooks.count_pending(app);

  auto service = std::make_shared<DownloadService>();
  service->config = std::move(config);
  service->orchestrator = orchestrator;
  service->rpc = client;
  service->agent_alive = alive;
  service->agent_child.process = std::move(*process);
  co_return service;
}

}  // namespace

Task<EngineResult<std::shared_ptr<DownloadService>>> ensure_download_service(
    App& app, DownloadServiceHandle& handle) {
  const AsyncOnceCell<DownloadService>::Init init = [&app, &handle]() {
    return create_service(app, handle);
  };
  auto service = co_await handle.cell.get_or_try_init(init);
  if (!service) co_return service;
  // An agent that ended while nothing downloaded (a crash, shutdown_download_service) is brought
  // back by the next command; the monitor only notices a dead agent while it polls.
  auto revived = co_await revive_agent(app, **service);
  if (!revived) co_return std::move(revived).error();
  co_return service;
}

void forget_exit_begun() { exit_begun.store(false); }

platform::AgentProcesses& agent_records() {
  static platform::AgentProcesses records(platform::default_agent_record_file());
  return records;
}

void kill_orphan_agents(AgentStopFor purpose) {
  platform::AgentStopBounds bounds{.grace = kAgentStopGrace};
  if (purpose == AgentStopFor::Exit) {
    exit_begun.store(true);
    bounds.end_limit = std::chrono::milliseconds(0);
  }
  const platform::AgentStop stop = agent_records().stop_recorded(bounds);
  if (stop.stopped > 0) {
    log::info(kServiceTarget,
              fmt::format("killed orphan {} instance(s) from previous session", kAgentImageName));
  }
  if (stop.killed > 0) {
    log::warn(kServiceTarget,
              fmt::format("{} {} instance(s) did not stop within {} s and were killed", stop.killed,
                          kAgentImageName, kAgentStopGrace.count()));
  }
}

EngineResult<std::string> random_rpc_secret() {
  std::uint8_t bytes[32];
  if (auto filled = platform::fill_random(bytes); !filled) {
    return EngineError::internal(fmt::format("rpc secret: {}", filled.error()));
  }
  return platform::to_hex(bytes);
}

std::vector<std::string> agent_arguments(const Aria2Config& config,
                                         const std::string& secret_file) {
  return {
      "--enable-rpc",
      "--rpc-listen-all=false",
      fmt::format("--rpc-listen-port={}", config.rpc_port),
      fmt::format("--conf-path={}", secret_file),
      "--disable-ipv6=true",
      "--enable-async-dns=true",
      "--auto-file-renaming=false",
      "--check-certificate=true",
      "--continue=true",
      "--max-tries=0",
      "--retry-wait=10",
      "--rpc-save-upload-metadata=false",
      fmt::format("--max-download-result={}", kAgentKeptResults),
      // Its once-a-second readout and its periodic summary are read by nobody; each line costs a
      // hand-off between threads here.
      "--show-console-readout=false",
      "--summary-interval=0",
      // A line per finished file took a good share of the launcher's CPU during a big download.
      // The causes of abandoned addresses, which the output is read for, come at level error.
      "--console-log-level=warn",
      fmt::format("--max-connection-per-server={}", config.max_connection_per_server),
      fmt::format("--split={}", config.split),
      fmt::format("--min-split-size={}", config.min_split_size),
      fmt::format("--max-concurrent-downloads={}", config.max_concurrent_downloads),
      // Stated, not left to the agent's default: the client sizes its requests by it.
      fmt::format("--rpc-max-request-size={}", kAgentRequestLimit),
  };
}

namespace {

bool is_port_in_use(const EngineError& error) {
  return error.code() && error.code()->code() == DownloadErrorCode::PortInUse;
}

// One start of the agent on config.rpc_port: the probe, the start and its output capture, the wait
// until it answers. port_in_use when another program holds the port (before the start, or taken
// meanwhile); the agent started for it is then asked to end.
Task<EngineResult<std::shared_ptr<ProcessHandle>>> start_on_port(
    App& app, const Aria2Config& config, const fs::path& program, const Aria2Client& client,
    std::shared_ptr<std::atomic<bool>> agent_alive) {
  const std::uint16_t port = config.rpc_port;
  auto probe = [port] { return platform::loopback_port_accepts(port, kPortProbeLimit); };
  const bool taken = co_await app.runtime.run_blocking(std::move(probe));
  if (taken) co_return EngineError::of(DownloadError::port_in_use(port));

  auto secret_file = SecretFile::create(config.rpc_secret);
  if (!secret_file)
    co_return EngineError::internal(
        fmt::format("sidecar(VelkaruneAgent): {}", secret_file.error()));

  auto started =
      start_process(app.runtime, program, agent_arguments(config, secret_file->path().string()));
  if (!started) {
    const platform::SpawnError& failure = started.error();
    if (failure.code == EACCES || failure.code == EPERM) {
      co_return EngineError::of(DownloadError::of(DownloadErrorCode::SidecarBlocked));
    }
    if (failure.code == ENOENT) {
      log::error(kServiceTarget,
                 fmt::format("download agent {}: {}; it comes with the Debian package aria2 "
                             "(apt install aria2), or VELKARUNE_AGENT_PATH names the program",
                             program.string(), failure.text));
      co_return EngineError::of(DownloadError::of(DownloadErrorCode::SidecarMissing));
    }
    co_return EngineError::internal(fmt::format("VelkaruneAgent spawn: {}", failure.text));
  }
  const int pid = started->handle->pid();
  if (client.listener) {
    client.listener->pid.store(pid);
    client.listener->port.store(port);
  }

  auto buffer = std::make_shared<OutputBuffer>();
  buffer->try_causes = client.try_causes;
  // The monitor reads the causes of a failure only after the status that reports it: whatever the
  // agent printed before that status is read first.
  if (client.try_causes) {
    client.try_causes->set_catch_up([output = std::weak_ptr<ProcessOutput>(started->output)] {
      if (auto live = output.lock()) live->catch_up();
    });
  }
  started->output->deliver_to([buffer, agent_alive, pid](const ProcessEvent& event) {
    capture_aria2_output(*buffer, *agent_alive, pid, event);
  });
  // An agent started for nothing: the port was taken, or the exit began during the start.
  auto given_up = [handle = started->handle, pid] {
    if (!handle->has_ended()) ::kill(pid, SIGTERM);
  };

  // The record serves a later stop, not this start: it is written (its file synced) on the blocking
  // pool during the first pause, which the agent needs to come up anyway.
  auto record_during_pause = [pid] {
    const auto end = std::chrono::steady_clock::now() + kReadinessPause;
    auto recorded = agent_records().add(pid);
    std::this_thread::sleep_until(end);
    return recorded;
  };
  // The secret goes only to a listener that is the agent's own socket. Another local user may have
  // bound the port after the probe; the agent, held to IPv4, then cannot listen and ends.
  auto listener_owner = [port, pid] { return platform::loopback_listener_owner(port, pid); };
  std::string last_error;
  for (int attempt = 1; attempt <= kReadinessAttempts; ++attempt) {
    if (attempt == 1) {
      if (auto recorded = co_await app.runtime.run_blocking(record_during_pause); !recorded) {
        log::warn(kServiceTarget,
                  fmt::format("could not record the agent process: {}", recorded.error()),
                  {log::field("pid", pid)});
      }
    } else {
      co_await Runtime::sleep(kReadinessPause);
    }
    if (exit_begun.load()) {
      given_up();
      co_return exiting_error();
    }
    if (started->handle->has_ended()) {
      auto port_held = [port] { return platform::loopback_port_held(port); };
      const bool held = co_await app.runtime.run_blocking(port_held);
      if (held) co_return EngineError::of(DownloadError::port_in_use(port));
      last_error = "the agent ended before it answered";
      break;
    }
    const auto owner = co_await app.runtime.run_blocking(listener_owner);
    if (owner == platform::ListenerOwner::Other) {
      given_up();
      co_return EngineError::of(DownloadError::port_in_use(port));
    }
    if (owner == platform::ListenerOwner::None) {
      last_error = fmt::format("nothing listens on 127.0.0.1:{} yet", port);
      continue;
    }
    auto version = co_await aria2_get_version(client);
    if (version) {
      log::info(kServiceTarget, fmt::format("aria2c {} ready on RPC port {} (attempt {})", *version,
                                            port, attempt));
      agent_alive->store(true);
      co_return started->handle;
    }
    last_error = display_text(version.error());
  }
  // The process is left running: the next start's orphan kill, or the exit, removes it.
  co_return EngineError::internal(
      fmt::format("aria2c never answered RPC on port {}: {}", port, last_error));
}

Task<EngineResult<std::shared_ptr<ProcessHandle>>> spawn_aria2c(
    App& app, const Aria2Config& config, const Aria2Client& client,
    std::shared_ptr<std::atomic<bool>> agent_alive) {
  if (exit_begun.load()) co_return exiting_error();
  // A stopping agent may take its grace to save its control files: not on a worker.
  co_await app.runtime.run_blocking([] { kill_orphan_agents(); });

  auto program = resolve_program(config.program);
  if (!program) {
    log::error(kServiceTarget,
               fmt::format("download agent: {}; it comes with the Debian package aria2 "
                           "(apt install aria2), or VELKARUNE_AGENT_PATH names the program",
                           program.error()));
    co_return EngineError::of(DownloadError::of(DownloadErrorCode::SidecarMissing));
  }

  // The configured port first; while another program holds it (another user's launcher, anything
  // listening there), a free one the kernel picks. Nothing outside the launcher needs the number.
  Aria2Config on_port = config;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    if (attempt > 0) {
      const auto free = co_await app.runtime.run_blocking(platform::free_loopback_port);
      if (!free) break;
      on_port.rpc_port = *free;
    }
    auto started = co_await start_on_port(app, on_port, *program, client, agent_alive);
    if (started || !is_port_in_use(started.error())) co_return started;
    log::warn(
        kServiceTarget,
        fmt::format("RPC port {} is held by another program; trying a free one", on_port.rpc_port));
  }
  co_return EngineError::of(DownloadError::port_in_use(config.rpc_port));
}

bool explains_nothing(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;
  // The integrity check of a file not yet on disk, once per file of a new install.
  return line.find("Checksum error detected.") != std::string_view::npos;
}

}  // namespace

void push_output_line(OutputBuffer& buffer, std::string_view tag, std::string_view line) {
  if (explains_nothing(line)) return;
  std::lock_guard lock(buffer.mutex);
  if (buffer.lines.size() >= kOutputBufferLines) buffer.lines.pop_front();
  buffer.lines.push_back(fmt::format("[{}] {}", tag, line));
}

namespace {

void capture_aria2_output(OutputBuffer& buffer, std::atomic<bool>& agent_alive, int pid,
                          const ProcessEvent& event) {
  switch (event.kind) {
    case ProcessEvent::Kind::Stdout:
    case ProcessEvent::Kind::Stderr: {
      const bool out = event.kind == ProcessEvent::Kind::Stdout;
      std::unique_ptr<char, decltype(&g_free)> valid(
          g_utf8_make_valid(event.text.data(), static_cast<gssize>(event.text.size())), &g_free);
      const std::string_view line = valid.get();
      push_output_line(buffer, out ? "out" : "err", line);
      if (out && buffer.try_causes) buffer.try_causes->take_line(line);
      if (out)
        log::debug(kAgentOutputTarget, fmt::format("stdout: {}", line));
      else
        log::info(kAgentOutputTarget, fmt::format("stderr: {}", line));
      break;
    }
    case ProcessEvent::Kind::Error:
      log::error(kAgentOutputTarget, fmt::format("child error: {}", event.text));
      break;
    case ProcessEvent::Kind::Terminated: {
      log::warn(kAgentOutputTarget,
                fmt::format("aria2c terminated (code: {}, signal: {})", optional_number(event.code),
                            optional_number(event.signal)));
      agent_alive.store(false);
      agent_records().remove(pid);
      std::lock_guard lock(buffer.mutex);
      if (buffer.lines.empty()) {
        log::warn(kAgentOutputTarget, "no captured output before termination");
      } else {
        log::warn(kAgentOutputTarget,
                  fmt::format("── last {} lines before termination ──", buffer.lines.size()));
        for (const std::string& line : buffer.lines) log::warn(kAgentOutputTarget, line);
        std::string rule;
        for (int i = 0; i < 38; ++i) rule += "─";
        log::warn(kAgentOutputTarget, rule);
      }
      break;
    }
  }
}

}  // namespace

Task<EngineResult<void>> revive_agent(App& app, DownloadService& service) {
  if (service.agent_alive->load()) co_return EngineResult<void>();
  auto respawning = co_await service.respawn_lock.write();
  if (service.agent_alive->load()) co_return EngineResult<void>();
  log::warn(kServiceTarget, "aria2c is dead — attempting transparent respawn");
  auto process = co_await spawn_aria2c(app, service.config, *service.rpc, service.agent_alive);
  if (!process) co_return std::move(process).error();
  auto child = co_await service.agent_child.lock.write();
  service.agent_child.process =
      std::move(*process);  // the old handle goes, its process is not killed
  auto limit =
      co_await apply_speed_limit(service.orchestrator->speed_limit->mbps.load(), *service.rpc);
  if (!limit.applied) {
    log::warn(kServiceTarget, fmt::format("re-apply speed limit after respawn ({}) failed: {}",
                                          limit.value, display_text(limit.applied.error())));
  }
  log::info(kServiceTarget, "aria2c respawned successfully");
  co_return EngineResult<void>();
}

Task<std::optional<Result<void, AppError>>> apply_agent_speed_limit(App& app, std::uint32_t mbps) {
  auto handle = app.state.get<DownloadServiceHandle>();
  if (!handle) co_return std::nullopt;
  handle->speed_limit->mbps.store(mbps);
  auto service = handle->cell.get();
  if (!service) co_return std::nullopt;
  auto outcome = co_await apply_speed_limit(mbps, *service->rpc);
  if (!outcome.applied) co_return Result<void, AppError>(to_app_error(outcome.applied.error()));
  co_return Result<void, AppError>();
}

}  // namespace velkarune::download
