#pragma once
// Built-in service values of the build. Each is a setting with an environment override:
//   VELKARUNE_API_URL, VELKARUNE_API_TOKEN, VELKARUNE_NEWS_BASE_URL,
//   VELKARUNE_DIAGNOSTICS_PROBE_URL, VELKARUNE_GEO_URL, VELKARUNE_AGENT_PATH, VELKARUNE_AGENT_RPC_PORT.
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

  // The built-in values with the environment's overrides applied.
  static Config from_environment();
  static Config built_in();
};

}  // namespace velkarune
