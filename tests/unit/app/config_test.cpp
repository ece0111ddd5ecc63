/*
 * Checks how a Config gets its values: built-in defaults, overrides by named variables, and fields
 * that are derived from others. Config::from asks a lookup function for each variable, so most
 * tests feed it a map and leave the process environment alone. An override that cannot be used is
 * logged and the default stays. The API host is derived from the API address and the updater
 * address from that host, unless they are set themselves.
 */
#include "config_internal.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/logging.h"

namespace velkarune {
namespace {

// A name missing from the map gives nullopt, meaning unset, while an empty text is passed on as it
// is, so both cases can be tried. The lookup holds the map by reference, which is enough for the
// duration of the call.
Config with(const std::map<std::string, std::string>& variables) {
  return Config::from([&variables](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  });
}

TEST(Config, BuiltInValuesAndWhatFollowsFromThem) {
  const Config config = Config::built_in();
  EXPECT_EQ(config.api_url, "https://api.velkarune.com/rpc");
  EXPECT_EQ(config.api_host, "api.velkarune.com");
  EXPECT_EQ(config.updater_endpoint, "https://api.velkarune.com/launcher/latest");
  EXPECT_EQ(config.agent_path, "aria2c");
  EXPECT_EQ(config.agent_rpc_port, 16800);
  EXPECT_EQ(config.agent_max_tries, 5u);
  EXPECT_EQ(config.agent_reissue_pause_ms, 15000u);
  EXPECT_EQ(config.keyring_timeout, 120u);
  EXPECT_FALSE(config.updater_pubkey.empty());
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(config.captcha_origin.rfind("https://", 0), 0u) << config.captcha_origin;
  // Every row has its own field name and variable.
  std::map<std::string_view, int> names, variables;
  for (const ConfigOption& option : config_options()) {
    EXPECT_EQ(++names[option.name], 1) << option.name;
    // An option may have no variable; those are skipped, as they cannot clash.
    if (option.variable != nullptr) EXPECT_EQ(++variables[option.variable], 1) << option.variable;
  }
}

// The news links open the same website as the pages' other outside links.
TEST(Config, NewsLinksNameThePagesWebsite) {
  const char* source = std::getenv("VELKARUNE_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VELKARUNE_SOURCE_DIR is not set (CTest sets it)";
  std::ifstream in(std::filesystem::path(source) / "web/data/build-values.json");
  const Json values = Json::parse(in);
  // The website variable wins over the JSON file, and an empty one counts as unset. It has to have
  // the same value here as when the launcher was built, or the comparison fails.
  const char* built_with = std::getenv("VELKARUNE_WEB_WEBSITE");
  const std::string website =
      built_with && *built_with ? built_with : values.at("website").get<std::string>();
  EXPECT_EQ(Config::built_in().news_base_url, website);
}

TEST(Config, OverridesAreParsedAndBadOnesKeepTheBuiltInValue) {
  // A row sets one variable but states both results, so an override that spills into the other
  // field is noticed. The limits are tried from both sides: port 65535 is taken and 65536 is not,
  // 100 tries are taken and 101 are not. "80x" shows that a leading number is not enough.
  struct Case {
    const char* variable;
    const char* value;
    std::uint16_t port;
    std::uint32_t tries;
  } cases[] = {
      {"VELKARUNE_AGENT_RPC_PORT", "8080", 8080, 5},
      {"VELKARUNE_AGENT_RPC_PORT", "65535", 65535, 5},
      {"VELKARUNE_AGENT_RPC_PORT", "0", 16800, 5},
      {"VELKARUNE_AGENT_RPC_PORT", "65536", 16800, 5},
      {"VELKARUNE_AGENT_RPC_PORT", "80x", 16800, 5},
      {"VELKARUNE_AGENT_RPC_PORT", "-1", 16800, 5},
      {"VELKARUNE_AGENT_RPC_PORT", "", 16800, 5},
      {"VELKARUNE_AGENT_MAX_TRIES", "1", 16800, 1},
      {"VELKARUNE_AGENT_MAX_TRIES", "100", 16800, 100},
      {"VELKARUNE_AGENT_MAX_TRIES", "0", 16800, 5},
      {"VELKARUNE_AGENT_MAX_TRIES", "101", 16800, 5},
  };
  for (const Case& c : cases) {
    const Config config = with({{c.variable, c.value}});
    EXPECT_EQ(config.agent_rpc_port, c.port) << c.variable << "=" << c.value;
    EXPECT_EQ(config.agent_max_tries, c.tries) << c.variable << "=" << c.value;
  }
  EXPECT_EQ(with({{"VELKARUNE_AGENT_PATH", ""}}).agent_path, "aria2c");  // empty: no override
  EXPECT_EQ(with({{"VELKARUNE_AGENT_PATH", "/opt/aria2c"}}).agent_path, "/opt/aria2c");
}

TEST(Config, ARefusedOverrideIsLoggedWithTheValueUsed) {
  log::Capture capture;
  // Both values are refused in a single call: 70000 is above 65535 and "soon" is no number. One
  // bad override does not stop the check of the next.
  EXPECT_EQ(with({{"VELKARUNE_AGENT_RPC_PORT", "70000"}, {"VELKARUNE_KEYRING_TIMEOUT", "soon"}})
                .agent_rpc_port,
            16800);
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "VELKARUNE_AGENT_RPC_PORT=70000 is not a valid value, using 16800"));
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "VELKARUNE_KEYRING_TIMEOUT=soon is not a valid value, using 120"));
  // Unset, empty (no override) and valid values say nothing.
  (void)with({{"VELKARUNE_AGENT_MAX_TRIES", ""}, {"VELKARUNE_AGENT_RPC_PORT", "8080"}});
  (void)Config::built_in();
  // The two warnings from above are still the only records, so the calls in between logged
  // nothing.
  EXPECT_EQ(capture.records().size(), 2u);
}

TEST(Config, TheApiHostAndTheUpdaterFollowTheApiAddressUnlessSetThemselves) {
  const Config local = with({{"VELKARUNE_API_URL", "http://user@127.0.0.1:4567/rpc?x=1"}});
  EXPECT_EQ(local.api_host, "127.0.0.1:4567");
  EXPECT_EQ(local.updater_endpoint, "https://127.0.0.1:4567/launcher/latest");
  const Config host = with({{"VELKARUNE_API_URL", "http://127.0.0.1:4567/rpc"},
                            {"VELKARUNE_API_HOST", "api.other.test"}});
  EXPECT_EQ(host.api_host, "api.other.test");
  EXPECT_EQ(host.updater_endpoint, "https://api.other.test/launcher/latest");
  const Config endpoint =
      with({{"VELKARUNE_UPDATER_ENDPOINT", "http://127.0.0.1:9/launcher/latest"},
            {"VELKARUNE_UPDATER_PUBKEY", "b3RoZXI="}});
  // An updater address set by itself is used unchanged, with its own scheme and port.
  EXPECT_EQ(endpoint.updater_endpoint, "http://127.0.0.1:9/launcher/latest");
  EXPECT_EQ(endpoint.updater_pubkey, "b3RoZXI=");
}

}  // namespace
}  // namespace velkarune
