#include "shell/window_system_internal.h"

#include <gtest/gtest.h>

namespace velkarune::shell {
namespace {

// The user time an X11 start hands over in its startup id; anything else leaves the time alone.
TEST(StartupIdTime, ReadsTheTimeAtTheEndOfTheId) {
  struct Case {
    const char* id;
    std::optional<std::uint32_t> time;
  };
  const Case cases[] = {
      {"xterm-1234-host-sh-0_TIME5678", 5678},
      {"_TIME4294967295", 4294967295u},
      {"a_TIME1_TIME99", 99},
      {"_TIME0", std::nullopt},  // "now": no user time
      {"_TIME4294967296", std::nullopt},
      {"_TIME12x", std::nullopt},
      {"_TIME", std::nullopt},
      {"no-time-here", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(startup_id_time(c.id), c.time) << c.id;
}

// GNOME's dash starts a program with a startup id alone, which mutter accepts as the token; a
// tray host on X11 hands its startup id over through the token's method.
TEST(ActivationForms, EachSessionTakesWhicheverFormTheDesktopGave) {
  struct Case {
    Activation activation;
    std::string_view wayland_token;
    std::optional<std::uint32_t> x11_time;
  };
  const Case cases[] = {
      {{.xdg_token = "xdg-1", .startup_id = "dash_TIME42"}, "xdg-1", 42},
      {{.startup_id = "gnome-shell-1234-host-launcher-0_TIME42"},
       "gnome-shell-1234-host-launcher-0_TIME42",
       42},
      {{.xdg_token = "host-startup_TIME7"}, "host-startup_TIME7", 7},
      {{.xdg_token = "opaque-wayland-token"}, "opaque-wayland-token", std::nullopt},
      {{}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wayland_activation_token(c.activation), c.wayland_token) << c.activation.startup_id;
    EXPECT_EQ(x11_user_time(c.activation), c.x11_time) << c.activation.xdg_token;
  }
}

}  // namespace
}  // namespace velkarune::shell
