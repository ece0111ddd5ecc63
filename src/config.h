#pragma once
// Built-in service values of the build. Each is a setting with an environment override:
//   VELKARUNE_API_URL, VELKARUNE_API_TOKEN, VELKARUNE_NEWS_BASE_URL,
//   VELKARUNE_DIAGNOSTICS_PROBE_URL, VELKARUNE_GEO_URL, VELKARUNE_AGENT_PATH, VELKARUNE_AGENT_RPC_PORT,
//   VELKARUNE_AGENT_MAX_TRIES.
// The default token is a value of this module only and is never logged.

#include <cstdint>
#include <string>

namespace velkarune {

struct Config {
  std::string api_url;
  std::string default_token;
  std::string news_base_url;
  std::string diagnostics_probe_url;
  std::string geo_url;  // base address; the lookup asks its "/country_code"
  std::string agent_path;            // the download agent; a bare name is looked up on PATH
  std::uint16_t agent_rpc_port = 0;  // the agent's RPC port on 127.0.0.1
  // Tries per address of one file before the agent reports it failed (0 would retry a refused
  // connection for ever, so the engine's own per-file retry could never run).
  std::uint32_t agent_max_tries = 5;

  // The built-in values with the environment's overrides applied.
  static Config from_environment();
  static Config built_in();
};

}  // namespace velkarune
