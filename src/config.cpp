/*
 * Fills a Config from one table whose rows pair a variable and a built-in text with the parser of
 * one field. Config::from walks the table twice, first for the built-in values and then for the
 * overrides its lookup finds, so an option without a usable override keeps its built-in value.
 * Fields still empty after both passes are derived from the API address. The other two factories
 * differ only in the lookup they pass.
 */
#include "config.h"
#include "config_internal.h"

#include <charconv>

#include <fmt/format.h>

#include "build_values.h"
#include "core/logging.h"
#include "core/paths.h"

namespace velkarune {
namespace {

constexpr std::string_view kConfigTarget = "velkarune_launcher_lib::config";

// The field is a template argument, so each row gets its own plain function, which is what the
// parse pointer of ConfigOption can hold.
template <std::string Config::*member>
bool text(Config& config, std::string_view value) {
  if (value.empty()) return false;
  config.*member = std::string(value);
  return true;
}

// The range is checked before the cast, so a number too large for the field is refused instead of
// wrapping; a row's limits must therefore fit its field. With 1 to 65535, "0" and "65536" both
// leave agent_rpc_port as it was.
template <auto member, unsigned long lowest, unsigned long highest>
bool number(Config& config, std::string_view value) {
  unsigned long parsed = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // from_chars stops at the first character that is no digit, so the check of end is what refuses
  // "16800x".
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) return false;
  if (parsed < lowest || parsed > highest) return false;
  config.*member = static_cast<std::remove_reference_t<decltype(config.*member)>>(parsed);
  return true;
}

// A build value's override exists in test builds only: a release binary does not even name it.
#if VELKARUNE_RELEASE_BUILD
#define TEST_BUILD_OVERRIDE(variable) nullptr
#else
#define TEST_BUILD_OVERRIDE(variable) variable
#endif

const ConfigOption kOptions[] = {
    {"api_url", "VELKARUNE_API_URL", "https://api.velkarune.com/rpc", text<&Config::api_url>},
    {"default_token", "VELKARUNE_API_TOKEN", "vk0launcher0public0default0token00000001",
     text<&Config::default_token>},
    {"news_base_url", "VELKARUNE_NEWS_BASE_URL", build::kWebsite, text<&Config::news_base_url>},
    {"diagnostics_probe_url", "VELKARUNE_DIAGNOSTICS_PROBE_URL", "https://api.velkarune.com/",
     text<&Config::diagnostics_probe_url>},
    {"geo_url", "VELKARUNE_GEO_URL", "https://ipapi.co", text<&Config::geo_url>},
    {"api_host", "VELKARUNE_API_HOST", "", text<&Config::api_host>},
    {"captcha_origin", "VELKARUNE_CAPTCHA_ORIGIN", build::kCaptchaOrigin,
     text<&Config::captcha_origin>},
    {"updater_pubkey", TEST_BUILD_OVERRIDE("VELKARUNE_UPDATER_PUBKEY"), build::kUpdaterPubkey,
     text<&Config::updater_pubkey>},
    {"updater_endpoint", TEST_BUILD_OVERRIDE("VELKARUNE_UPDATER_ENDPOINT"), build::kUpdaterEndpoint,
     text<&Config::updater_endpoint>},
    {"agent_path", "VELKARUNE_AGENT_PATH", "aria2c", text<&Config::agent_path>},
    {"agent_rpc_port", "VELKARUNE_AGENT_RPC_PORT", "16800",
     number<&Config::agent_rpc_port, 1, 65535>},
    {"agent_max_tries", "VELKARUNE_AGENT_MAX_TRIES", "5", number<&Config::agent_max_tries, 1, 100>},
    {"agent_reissue_pause_ms", "VELKARUNE_AGENT_REISSUE_PAUSE_MS", "15000",
     number<&Config::agent_reissue_pause_ms, 0, 600000>},
    {"keyring_timeout", "VELKARUNE_KEYRING_TIMEOUT", "120",
     number<&Config::keyring_timeout, 1, 3600>},
};
#undef TEST_BUILD_OVERRIDE

std::string default_updater_endpoint(const std::string& api_host) {
  return "https://" + api_host + "/launcher/latest";
}

}  // namespace

std::span<const ConfigOption> config_options() { return kOptions; }

namespace {

// host[:port] of an address: what lies between "://" (or the start) and the path, without any
// user information.
std::string url_authority(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

}  // namespace

Config Config::from(const Lookup& lookup) {
  Config config;
  for (const ConfigOption& option : kOptions) {
    // The parser's answer is not checked here, so a number's built-in text must lie within its own
    // row's limits, or the field would stay 0.
    if (!option.built_in.empty()) option.parse(config, option.built_in);
  }
  // Read between the two passes, because the second one may replace api_url.
  const std::string built_in_api_host = url_authority(config.api_url);
  for (const ConfigOption& option : kOptions) {
    if (option.variable == nullptr) continue;
    auto value = lookup(option.variable);
    // The last test also does the work: a valid override is stored by parse here, and only a
    // refused one goes on to the warning.
    if (!value || value->empty() || option.parse(config, *value)) continue;
    // Only a number can be refused (an empty text is no override), so no secret reaches the log.
    log::warn(kConfigTarget,
              fmt::format("{}={} is not a valid value, using {}", option.variable, *value,
                          option.built_in),
              {log::field("variable", option.variable), log::field("value", *value),
               log::field("used", option.built_in)});
  }
  // Runs after the overrides, so the host follows an overridden api_url unless api_host was itself
  // given.
  if (config.api_host.empty()) config.api_host = url_authority(config.api_url);
  // A release build's updates come from the built-in service whatever the environment names.
  if (config.updater_endpoint.empty()) {
    config.updater_endpoint =
        default_updater_endpoint(VELKARUNE_RELEASE_BUILD ? built_in_api_host : config.api_host);
  }
  return config;
}

Config Config::built_in() {
  return from([](const char*) { return std::optional<std::string>(); });
}

Config Config::from_environment() {
  return from([](const char* variable) { return env_var(variable); });
}

}  // namespace velkarune
