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

}  // namespace
}  // namespace velkarune::shell
