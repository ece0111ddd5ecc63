// Staying signed in where no Secret Service answers: the login fails with the credential store's
// error and nothing is written in the clear.

#include <cstdlib>

#include <gtest/gtest.h>

#include "account_world.h"

namespace velkarune::testing {
namespace {

TEST(NoSecretService, RememberFailsWithTheCredentialStoreErrorAndNoFallback) {
  // A bus address that leads nowhere: libsecret cannot reach any Secret Service.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velkarune-test-bus", 1);
  TempDir temp;
  FakeService service;
  service.script("AuthentificateLauncher", ScriptedReply::result({{"Token", "tok-nowhere-1"}}));
  AccountWorld world(service, temp.path() / "data");

  auto reply = world.call("login", login_args(true));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "storage");
  const std::string message = reply.value["message"];
  EXPECT_EQ(message.rfind("storage: credential store: cannot store the session token: ", 0), 0u) << message;
  EXPECT_EQ(message.find("tok-nowhere-1"), std::string::npos);
  EXPECT_EQ(read_text(temp.path() / "data" / "auth.json").find("tok-nowhere-1"), std::string::npos);
  // Signed in for this run all the same.
  EXPECT_EQ(dump_ordered(world.call("get_session").value), R"({"email":"ada@example.org","service_flags":0})");

  // Without remember nothing needs the Secret Service to succeed.
  service.script("AuthentificateLauncher", ScriptedReply::result({{"Token", "tok-nowhere-2"}}));
  EXPECT_TRUE(world.call("login", login_args(false)).ok);
}

}  // namespace
}  // namespace velkarune::testing
