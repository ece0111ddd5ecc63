// The release form ignores the test variables and the updater overrides: the test-page folder is
// never served, and the updater's key and endpoint are the build's whatever the environment says.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "application_context.h"
#include "build_values.h"
#include "shell/app_context.h"
#include "shell/scheme.h"

namespace velkarune::shell {
namespace {

static_assert(VELKARUNE_RELEASE_BUILD == 1 && VELKARUNE_TEST_HOOKS == 0);

TEST(ReleaseBuild, IgnoresEveryTestVariableAndTheUpdaterOverrides) {
  for (const char* name : {"VELKARUNE_TEST_PAGES", "VELKARUNE_TEST_DIALOG",
                           "VELKARUNE_TEST_DIALOG_LOG", "VELKARUNE_TEST_OPEN_LOG"}) {
    ::setenv(name, "/tmp", 1);
  }
  ::setenv("VELKARUNE_UPDATER_PUBKEY", "c29tZW9uZSBlbHNlJ3Mga2V5", 1);
  ::setenv("VELKARUNE_UPDATER_ENDPOINT", "http://127.0.0.1:9/launcher/latest", 1);
  ::setenv("VELKARUNE_API_HOST", "127.0.0.1:9", 1);  // the endpoint follows neither
  ::setenv("VELKARUNE_API_URL", "http://127.0.0.1:9/rpc", 1);

  EXPECT_FALSE(test_pages_from_environment("default-src 'self'").has_value());

  const Config config = Config::from_environment();
  EXPECT_EQ(config.updater_pubkey, build::kUpdaterPubkey);
  const ApplicationContext context = build_app_context(EmbeddedFiles(EmbeddedTable{}), config);
  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  const std::string expected_endpoint =
      build::kUpdaterEndpoint.empty()
          ? "https://" + Config::built_in().api_host + "/launcher/latest"
          : std::string(build::kUpdaterEndpoint);
  EXPECT_EQ(context.updater.endpoints[0], expected_endpoint);
  EXPECT_EQ(context.updater.pubkey, build::kUpdaterPubkey);
  EXPECT_EQ(context.identity.version, build::kVersion);
}

}  // namespace
}  // namespace velkarune::shell
