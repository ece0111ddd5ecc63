// Staying signed in where there is not even a session bus: the player is signed in for this run,
// the session says it is not remembered, and nothing is written in the clear.

#include <cstdlib>

#include <gtest/gtest.h>

#include "account_world.h"

namespace velkarune::testing {
namespace {

TEST(NoSessionBus, RememberSignsInForThisRunOnlyAndNothingIsWrittenInTheClear) {
  // A bus address that leads nowhere: libsecret cannot reach any Secret Service.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velkarune-test-bus", 1);
  TempDir temp;
  FakeService service;
  service.script("AuthentificateLauncher", ScriptedReply::result({{"Token", "tok-nowhere-1"}}));
  AccountWorld world(service, temp.path() / "data");

  auto reply = world.call("login", login_args(true));
  ASSERT_TRUE(reply.ok) << dump_ordered(reply.value);
  EXPECT_EQ(dump_ordered(reply.value),
            R"({"session":{"email":"ada@example.org","service_flags":0,"not_remembered":true}})");
  EXPECT_TRUE(world.shell().has_window("main"));
  EXPECT_EQ(read_text(temp.path() / "data" / "auth.json").find("tok-nowhere-1"), std::string::npos);
}

}  // namespace
}  // namespace velkarune::testing
