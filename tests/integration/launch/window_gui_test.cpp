// The window watcher on a real X display (Xvfb with openbox): the stand-in game maps its window
// late, after an unmapped one, and the launcher tells the pages once it is shown.

#include <gtest/gtest.h>

#include "fakes/game/launch_world.h"
#include "platform/window_list.h"

namespace velkarune::game {
namespace {

TEST(WindowWatch, TheGamesWindowIsSeenOnceItIsShown) {
  testing::LaunchWorld world(testing::LaunchWorld::Platform::Linux);
  const auto folder = world.fixture.temp() / "game";
  testing::install_standin(folder, "Wow.exe");
  testing::configure_standin(folder, "hidden=1\nwindow=1500\nstay=1\n");
  world.put_game(3, folder, "Wow.exe");

  ASSERT_TRUE(world.call("launch_game", {{"gameId", 3}}).ok);
  auto launches = testing::standin_launches(folder);
  ASSERT_EQ(launches.size(), 1u);
  auto shown = world.events("game:window_shown", 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].dump(), R"({"game_id":3})");

  // The client list names the stand-in's process for its shown window.
  auto list = platform::open_x11_window_list();
  ASSERT_TRUE(list.ok()) << list.error();
  auto windows = (*list)->top_level_windows();
  ASSERT_TRUE(windows.ok());
  const int pid = launches[0]["pid"].get<int>();
  std::size_t shown_of_game = 0, hidden_of_game = 0;
  for (const auto& w : *windows) {
    if (w.pid != pid) continue;
    (w.visible ? shown_of_game : hidden_of_game) += 1;
  }
  EXPECT_EQ(shown_of_game, 1u);

  testing::stop_standins(folder);
  auto changes = world.events("game:running_changed", 2);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1]["running"], false);
}

TEST(WindowWatch, WithoutADisplayTheListFailsWithItsReason) {
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", ":9999", 1);
  auto list = platform::open_x11_window_list();
  ::setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "cannot connect to the X server :9999");
}

}  // namespace
}  // namespace velkarune::game
