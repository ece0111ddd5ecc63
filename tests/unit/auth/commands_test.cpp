/*
 * Calls the account commands by name through a dispatcher and checks the log lines they leave: one
 * WARN line for a failure, none for a success. Tests script the service or the shell, open a log
 * capture and then make the calls, so that the capture holds just their lines. warnings() turns
 * the records into strings that can be compared as a whole, order included.
 */
#include "auth/commands.h"

#include <gtest/gtest.h>

#include "auth_fixture.h"
#include "core/logging.h"

namespace velkarune::auth {
namespace {

using velkarune::testing::ScriptedReply;

// AuthFixture is a base, so the app is ready before dispatcher_ is built on it. The leading :: on
// the second base is needed because plain `testing` here means velkarune::auth::testing.
class AccountCommandsTest : public testing::AuthFixture, public ::testing::Test {
 protected:
  AccountCommandsTest() : dispatcher_(app()) { register_commands(dispatcher_); }

  // Every call is made as from the "login" window, and only the first half of the answer, whether
  // it succeeded, is kept.
  bool call(const std::string& name, Json args = Json::object()) {
    return AuthFixture::call(dispatcher_, name, std::move(args), "login").first;
  }
  // The WARN lines of the account commands, as "message field=value ...".
  std::vector<std::string> warnings(const log::Capture& capture) const {
    std::vector<std::string> lines;
    for (const auto& record : capture.records()) {
      // Filtering by target keeps warnings of other modules out of the exact comparison.
      if (record.level != log::Level::Warn ||
          record.target != "velkarune_launcher_lib::auth::service")
        continue;
      std::string line = record.message;
      for (const auto& field : record.fields) line += " " + field.name + "=" + field.value;
      lines.push_back(line);
    }
    return lines;
  }

  ipc::Dispatcher dispatcher_;
};

TEST_F(AccountCommandsTest, EachFailureWritesOneWarnLineWithTheErrorAndAtMostTheDomain) {
  const Json login = {{"email", "ada.lovelace@example.org"},
                      {"password", "hunter2-password"},
                      {"authCode", ""},
                      {"remember", true},
                      {"turnstileToken", "captcha-token-1"}};
  const Json account = {{"email", "ada.lovelace@example.org"},
                        {"password", "hunter2-password"},
                        {"username", "ada"},
                        {"turnstileToken", "captcha-token-2"}};
  service().script("AuthentificateLauncher", ScriptedReply::error(1, "Wrong password"));
  service().script("CreateAccountLauncher", ScriptedReply::error(2, "exists"));
  // The logout gets past the account part and fails when it shows the login window. It has no
  // address to work with, so its line carries no domain.
  shell().fail("show", "the display went away", "login");
  log::Capture capture;
  EXPECT_FALSE(call("login", login));
  EXPECT_FALSE(call("create_account", account));
  EXPECT_FALSE(call("logout"));
  Json no_at = login;
  // "ada" has no "@", so there is no domain to add. The empty captcha token makes the command
  // refuse the call itself, so no reply is scripted for it.
  no_at["email"] = "ada";
  no_at["turnstileToken"] = "";
  EXPECT_FALSE(call("login", no_at));

  EXPECT_EQ(warnings(capture),
            (std::vector<std::string>{
                "login failed err=api error 1: invalid_credentials email_domain=example.org",
                "create_account failed err=api error 2: account_exists email_domain=example.org",
                "logout failed err=internal: window shell: the display went away",
                "login failed err=invalid input: missing_captcha",
            }));
  // This pass covers WARN records of every target, not just those warnings() keeps. "ada.lovelace"
  // is the part before the "@", so the domain alone does not trip it.
  for (const auto& record : capture.records()) {
    std::string line = record.message;
    for (const auto& field : record.fields) line += " " + field.value;
    if (record.level != log::Level::Warn) continue;
    for (const char* secret : {"ada.lovelace", "hunter2-password", "captcha-token"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(AccountCommandsTest, ASuccessWritesNoWarnLine) {
  service().script("AuthentificateLauncher", ScriptedReply::result({{"Token", "session-7"}}));
  log::Capture capture;
  EXPECT_TRUE(call("login", {{"email", "ada@example.org"},
                             {"password", "pw"},
                             {"authCode", ""},
                             {"remember", true},
                             {"turnstileToken", "t"}}));
  EXPECT_TRUE(warnings(capture).empty());
}

}  // namespace
}  // namespace velkarune::auth
