#pragma once
// The launcher's configuration. Every option is one row of one table (config_options() in
// config_internal.h): its name, environment variable, built-in value and parser. The table is read
// once at start into the Config that the application carries (App::config) and that the
// application context is built from. The updater's key and release address are build values
// (build_values.h): a release build takes them as built and reads no override for them. The
// default token is never logged.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velkarune {

struct Config {
  std::string api_url;
  std::string default_token;
  std::string news_base_url;
  std::string diagnostics_probe_url;
  std::string geo_url;   // base address; the lookup asks its "/country_code"
  std::string api_host;  // host[:port] of the API named in the pages' policy; api_url's by default
  std::string
      captcha_origin;  // "https://host[:port]" of the CAPTCHA provider the login page embeds
  std::string updater_pubkey;  // base64 of the minisign public-key file that signs releases
  std::string
      updater_endpoint;  // the release description; "https://<api host>/launcher/latest" by default
  std::string agent_path;            // the download agent; a bare name is looked up on PATH
  std::uint16_t agent_rpc_port = 0;  // the agent's RPC port on 127.0.0.1
  // Tries per address of one file before the agent reports it failed (0 would retry a refused
  // connection for ever, so the engine's own per-file retry could never run).
  std::uint32_t agent_max_tries = 0;
  // Milliseconds before the first re-issue of a file that failed on the line; each further one
  // waits three times longer than the one before.
  std::uint32_t agent_reissue_pause_ms = 0;
  // Seconds one credential-store call may wait for the Secret Service, a keyring prompt answered
  // by the player included.
  std::uint32_t keyring_timeout = 0;

  using Lookup = std::function<std::optional<std::string>(const char* variable)>;

  // The built-in values.
  static Config built_in();
  // The built-in values with the process environment's overrides.
  static Config from_environment();
  // The same with another source of variables.
  static Config from(const Lookup& lookup);
};

}  // namespace velkarune
