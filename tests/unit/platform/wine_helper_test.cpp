/*
 * Checks where the Wine prefix and the helper program are looked for, by setting the environment
 * variables that decide it. The variables belong to the whole process, so the order of the steps
 * within each test matters.
 */
#include "platform/wine_helper.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

TEST(WineHelper, ThePrefixIsWineprefixElseWinesDefaultInHome) {
  // The value is copied because setenv may invalidate the pointer; afterwards home only tells
  // whether HOME was set.
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  ::setenv("WINEPREFIX", "/games/prefix", 1);
  EXPECT_EQ(wine_prefix(), std::filesystem::path("/games/prefix"));
  ::setenv("WINEPREFIX", "", 1);  // empty counts as unset, as Wine reads it
  ::setenv("HOME", "/home/player", 1);
  EXPECT_EQ(wine_prefix(), std::filesystem::path("/home/player/.wine"));
  ::unsetenv("WINEPREFIX");
  ::unsetenv("HOME");
  EXPECT_EQ(wine_prefix(), std::nullopt);
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(WineHelper, TheConfiguredHelperMustExist) {
  testing::TempDir temp;
  testing::write_text(temp / "helper.exe", "MZ");
  ::setenv("VELKARUNE_WINE_HELPER", (temp / "helper.exe").c_str(), 1);
  EXPECT_EQ(find_wine_helper(), temp / "helper.exe");
  ::setenv("VELKARUNE_WINE_HELPER", (temp / "gone.exe").c_str(), 1);
  // A configured path that does not exist gives nothing and does not fall back to the build's own
  // helper.
  EXPECT_EQ(find_wine_helper(), std::nullopt);
  ::unsetenv("VELKARUNE_WINE_HELPER");
  // The build's own helper serves the tests.
  EXPECT_TRUE(find_wine_helper());
}

}  // namespace
}  // namespace velkarune::platform
