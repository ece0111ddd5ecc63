#include "config.h"

#include <cstdlib>

#include "core/paths.h"

namespace velkarune {

Config Config::built_in() {
  return Config{
      .api_url = "https://api.velkarune.com/rpc",
      .default_token = "vk0launcher0public0default0token00000001",
      .news_base_url = "https://velkarune.com",
      .diagnostics_probe_url = "https://api.velkarune.com/",
      .geo_url = "https://ipapi.co",
      .agent_path = "aria2c",
      .agent_rpc_port = 16800,
      .agent_max_tries = 5,
  };
}

Config Config::from_environment() {
  Config config = built_in();
  auto override_with = [](std::string& value, const char* variable) {
    if (auto set = env_var(variable); set && !set->empty()) value = *set;
  };
  override_with(config.api_url, "VELKARUNE_API_URL");
  override_with(config.default_token, "VELKARUNE_API_TOKEN");
  override_with(config.news_base_url, "VELKARUNE_NEWS_BASE_URL");
  override_with(config.diagnostics_probe_url, "VELKARUNE_DIAGNOSTICS_PROBE_URL");
  override_with(config.geo_url, "VELKARUNE_GEO_URL");
  override_with(config.agent_path, "VELKARUNE_AGENT_PATH");
  if (auto port = env_var("VELKARUNE_AGENT_RPC_PORT")) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(port->c_str(), &end, 10);
    if (!port->empty() && *end == '\0' && value >= 1 && value <= 65535) config.agent_rpc_port = static_cast<std::uint16_t>(value);
  }
  if (auto tries = env_var("VELKARUNE_AGENT_MAX_TRIES")) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(tries->c_str(), &end, 10);
    if (!tries->empty() && *end == '\0' && value >= 1 && value <= 100) config.agent_max_tries = static_cast<std::uint32_t>(value);
  }
  return config;
}

}  // namespace velkarune
