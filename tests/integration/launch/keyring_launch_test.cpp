// The ticket road on the Linux platform against the real Secret Service (a private bus with an
// unlocked gnome-keyring) and the fake service.

#include <gtest/gtest.h>

#include "fakes/game/launch_world.h"
#include "platform/data_protection.h"

namespace velkarune::game {
namespace {

TEST(KeyringLaunch, TheTicketIsProtectedUnderTheUsersKeyInTheSecretService) {
  // The launcher's own protection serves a native game only where no Wine is installed.
  ::setenv("VELKARUNE_WINE", "/nonexistent/wine", 1);
  testing::LaunchWorld world(testing::LaunchWorld::Platform::Linux);
  const auto folder = world.fixture.temp() / "game";
  const auto exe = testing::install_standin(folder, "Wow.exe");
  world.put_game(12, folder, "Wow.exe");

  auto reply = world.call("launch_game", {{"gameId", 12}, {"supportsAutologin", true}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  auto launches = testing::standin_launches(folder);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["argv"], nlohmann::json::array({exe.string(), "-launcherlogin"}));

  auto registry = world.tracker->platform().registry;
  auto token = registry->read_value(kLaunchOptionsKey, "WEB_TOKEN");
  ASSERT_TRUE(token.ok() && *token);
  // A new key source finds the same key in the keyring: the ticket unprotects.
  auto protector = platform::make_aes_gcm_protector(
      platform::make_secret_service_key_source(std::chrono::seconds(60)));
  auto clear = protector->unprotect((*token)->data, kTicketEntropy);
  ASSERT_TRUE(clear.ok()) << clear.error();
  EXPECT_EQ(std::string(clear->begin(), clear->end()), "standin-ticket");
  EXPECT_FALSE(protector->unprotect((*token)->data, std::vector<std::uint8_t>(16, 0)).ok());

  // A second launch keeps the key: the earlier blob still unprotects.
  ASSERT_TRUE(world.call("launch_game", {{"gameId", 12}, {"supportsAutologin", true}}).ok);
  EXPECT_TRUE(protector->unprotect((*token)->data, kTicketEntropy).ok());
  // Two short-lived starts: running and stopped for each.
  EXPECT_EQ(world.events("game:running_changed", 4).size(), 4u);
}

}  // namespace
}  // namespace velkarune::game
