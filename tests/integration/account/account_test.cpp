// The account commands through the dispatcher against the fake service, with the real Secret
// Service (run under with-keyring.sh).

#include <gtest/gtest.h>

#include "account_world.h"
#include "boot_internal.h"
#include "core/logging.h"

namespace velkarune::testing {
namespace {

// Drives login, logout, get_session and the restore at start, then checks what each leaves behind:
// the JSON reply, auth.json, the Secret Service entry, the API client's token and the open
// windows. The fixture owns the fake service and a temporary data folder, and each test builds its
// AccountWorld over them; a second world on the same folder plays the restarted launcher. A
// scripted reply has to be queued before the call that takes it. The Secret Service entry lies
// outside the temporary folder, and the fixture does not clear it.
class AccountTest : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return temp_.path() / "data"; }
  Json auth_json() const { return Json::parse(read_text(data_dir() / "auth.json")); }
  // Opens a store of its own, so the answer comes from the Secret Service and not from state held
  // by a world. A missing entry and a failed read both give nullopt, but the failed read also
  // fails the test.
  std::optional<std::string> stored_token() {
    auto secret = auth::make_secret_service_store()->get_secret();
    EXPECT_TRUE(secret.ok()) << secret.error().text;
    return secret.ok() ? *secret : std::nullopt;
  }
  // True when some file under the data folder holds the text.
  bool any_file_holds(std::string_view text) const {
    // Qualified because the bare name would find this one-parameter member first and not compile;
    // testing here is velkarune::testing, not GoogleTest's namespace.
    return testing::any_file_holds(data_dir(), text);
  }
  // Signs in with remember and leaves the world for a restart.
  void sign_in_remembered(const std::string& token) {
    service_.script("AuthentificateLauncher",
                    ScriptedReply::result({{"Token", token}, {"ServiceFlags", 5}}));
    // This world ends with the helper, so its runtime is shut down before the caller builds the
    // next one.
    AccountWorld first(service_, data_dir());
    // A failed ASSERT returns from this helper alone; the calling test records the failure and
    // runs on.
    ASSERT_TRUE(first.call("login", login_args(true)).ok);
  }

  TempDir temp_;
  FakeService service_;
};

TEST_F(AccountTest, EmptyFieldsAreRefusedAndNothingIsSent) {
  AccountWorld world(service_, data_dir());
  auto args = login_args(true);
  args["password"] = "";
  auto missing = world.call("login", args);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(dump_ordered(missing.value),
            R"({"code":"invalid_input","message":"invalid input: missing_fields","errorId":null})");

  // Starting again from complete arguments leaves the captcha token as the one empty field, which
  // ties missing_captcha to it.
  args = login_args(true);
  args["turnstileToken"] = "";
  auto captcha = world.call("login", args);
  EXPECT_EQ(
      dump_ordered(captcha.value),
      R"({"code":"invalid_input","message":"invalid input: missing_captcha","errorId":null})");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(AccountTest, TheFirstLoginPostsExactlyTheRequest) {
  AccountWorld world(service_, data_dir());
  auto reply = world.call("login", login_args(false, "123456"));
  ASSERT_TRUE(reply.ok) << dump_ordered(reply.value);
  auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text, so the key order counts as well as the order of the parameters: email,
  // password, authenticator code, captcha token. The remember choice is not sent.
  EXPECT_EQ(sent[0].body,
            R"({"id":1,"jsonrpc":"2.0","method":"AuthentificateLauncher",)"
            R"("params":["ada@example.org","correct horse","123456","captcha-token"]})");
  EXPECT_EQ(sent[0].content_type, "application/json");
  EXPECT_EQ(dump_ordered(reply.value),
            R"({"session":{"email":"ada@example.org","service_flags":0}})");
}

// The number of a service error is passed on as errorId, and the text comes from the number, not
// from the service's own message: 3 with "2FA required" becomes need_authenticator_code, and 5
// becomes unknown. A null error counts as -1, and a result without a Token is reported as error 1.
TEST_F(AccountTest, ServiceRepliesMapToErrorRecords) {
  AccountWorld world(service_, data_dir());
  struct Case {
    ScriptedReply reply;
    const char* record;
  } cases[] = {
      {ScriptedReply::error(3, "2FA required"),
       R"({"code":"api","message":"api error 3: need_authenticator_code","errorId":3})"},
      {ScriptedReply::error(1, "bad"),
       R"({"code":"api","message":"api error 1: invalid_credentials","errorId":1})"},
      {ScriptedReply::error(5, "?"),
       R"({"code":"api","message":"api error 5: unknown","errorId":5})"},
      {ScriptedReply::raw(R"({"jsonrpc":"2.0","id":1,"error":null})"),
       R"({"code":"api","message":"api error -1: unknown","errorId":-1})"},
      {ScriptedReply::result({{"ServiceFlags", 2}}),
       R"({"code":"api","message":"api error 1: Empty token in response","errorId":1})"},
  };
  for (auto& c : cases) {
    service_.script("AuthentificateLauncher", c.reply);
    auto reply = world.call("login", login_args(true));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(dump_ordered(reply.value), c.record);
  }
  // The HTTP status outweighs the body: a 500 is a network error without an errorId even though
  // its body carries a usable token.
  service_.script("AuthentificateLauncher", ScriptedReply::raw(R"({"result":{"Token":"t"}})", 500));
  auto down = world.call("login", login_args(true));
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(down.value["code"], "network");
  EXPECT_EQ(down.value["errorId"], nullptr);
  EXPECT_NE(down.value["message"].get<std::string>().find("500"), std::string::npos);
  // None of the six failed logins may leave a session, although each asked to be remembered.
  EXPECT_EQ(world.call("get_session").value, nullptr);
}

TEST_F(AccountTest, RememberKeepsTheTokenInTheSecretServiceOnly) {
  service_.script("AuthentificateLauncher",
                  ScriptedReply::result({{"Token", "tok-remembered-1"}, {"ServiceFlags", 5}}));
  AccountWorld world(service_, data_dir());
  ASSERT_TRUE(world.call("login", login_args(true)).ok);

  // Both sides are parsed, so key order is free, but an extra field such as the token would fail
  // the comparison.
  EXPECT_EQ(auth_json(),
            Json::parse(R"({"email":"ada@example.org","remember_me":true,"service_flags":5})"));
  EXPECT_FALSE(any_file_holds("tok-remembered-1"));
  EXPECT_EQ(stored_token(), "tok-remembered-1");
  EXPECT_EQ(world.api().get_api_token(), "tok-remembered-1");
  EXPECT_TRUE(world.shell().has_window("main"));
  EXPECT_FALSE(world.shell().has_window("login"));
  EXPECT_EQ(dump_ordered(world.call("get_session").value),
            R"({"email":"ada@example.org","service_flags":5})");
}

TEST_F(AccountTest, ARestartWithANeverExpiringTokenRestoresTheSession) {
  sign_in_remembered("tok-restart-1");
  // A TimeLeft of -1 marks a token that never expires. The flags differ from the 5 saved at
  // sign-in, so the 7 seen below, in the session and in auth.json, can only come from this reply.
  service_.script("GetTokenInfo", ScriptedReply::result({{"TimeLeft", -1}, {"ServiceFlags", 7}}));
  AccountWorld second(service_, data_dir());
  ASSERT_TRUE(second.run(boot::splash_done(second.app())).ok());
  EXPECT_TRUE(second.shell().has_window("main"));
  EXPECT_FALSE(second.shell().has_window("login"));
  EXPECT_EQ(second.api().get_api_token(), "tok-restart-1");
  EXPECT_EQ(dump_ordered(second.call("get_session").value),
            R"({"email":"ada@example.org","service_flags":7})");
  EXPECT_EQ(auth_json()["service_flags"], 7);
  auto asked = service_.requests_for("GetTokenInfo");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Json::parse(asked[0].body)["params"], Json::array({"tok-restart-1"}));
}

TEST_F(AccountTest, AnExpiredTokenIsDeletedAndLogged) {
  sign_in_remembered("tok-expired-1");
  service_.script("GetTokenInfo", ScriptedReply::result({{"TimeLeft", 0}}));
  AccountWorld second(service_, data_dir());
  // Starts after the sign-in and before the boot step, so the record it finds comes from the
  // restore.
  log::Capture capture;
  ASSERT_TRUE(second.run(boot::splash_done(second.app())).ok());
  EXPECT_TRUE(capture.contains(log::Level::Info, "stored token expired"));
  EXPECT_FALSE(second.shell().has_window("main"));
  EXPECT_TRUE(second.shell().window("login")->visible);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(second.call("get_session").value, nullptr);
}

TEST_F(AccountTest, TheServiceDownKeepsTheToken) {
  sign_in_remembered("tok-kept-1");
  service_.script("GetTokenInfo", ScriptedReply::raw("{}", 503));
  AccountWorld second(service_, data_dir());
  // Called directly to see the error itself, since splash_done succeeds even when the restore
  // fails.
  auto restored = second.run(auth::restore_session(second.auth(), second.app()));
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().kind(), AppError::Kind::Network);
  EXPECT_EQ(stored_token(), "tok-kept-1");
  // The boot flow shows the login window for a restore that failed.
  service_.script("GetTokenInfo", ScriptedReply::raw("{}", 503));
  ASSERT_TRUE(second.run(boot::splash_done(second.app())).ok());
  EXPECT_FALSE(second.shell().has_window("main"));
  EXPECT_TRUE(second.shell().window("login")->visible);
  EXPECT_EQ(stored_token(), "tok-kept-1");
  // The token stays in the store for a later start, but the client goes on with the default one
  // because nobody is signed in.
  EXPECT_EQ(second.api().get_api_token(), AccountWorld::kDefaultToken);
}

TEST_F(AccountTest, RememberOffNeverRestoresALeftOverToken) {
  service_.script("AuthentificateLauncher",
                  ScriptedReply::result({{"Token", "tok-not-remembered"}}));
  {
    AccountWorld first(service_, data_dir());
    ASSERT_TRUE(first.call("login", login_args(false)).ok);
  }
  EXPECT_EQ(stored_token(), std::nullopt);
  // A token left behind (a delete that failed, another tool) must not sign this player in.
  ASSERT_TRUE(auth::make_secret_service_store()->set_secret("tok-left-behind").ok());
  AccountWorld second(service_, data_dir());
  auto restored = second.run(auth::restore_session(second.auth(), second.app()));
  ASSERT_TRUE(restored.ok());
  // Success holding no session means there was nothing to restore, as opposed to the error of a
  // failed restore. The leftover token is deleted without asking the service about it.
  EXPECT_EQ(*restored, std::nullopt);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_TRUE(service_.requests_for("GetTokenInfo").empty());
}

TEST_F(AccountTest, LogoutUndoesTheSignInAndClosesMainPastTheCloseDialog) {
  service_.script("AuthentificateLauncher",
                  ScriptedReply::result({{"Token", "tok-logout-1"}, {"ServiceFlags", 5}}));
  AccountWorld world(service_, data_dir());
  ASSERT_TRUE(world.call("login", login_args(true)).ok);
  // Closing main by hand is held behind the close dialog.
  world.on_main([&] { return world.shell().user_close("main").ok(); });
  ASSERT_TRUE(world.shell().has_window("main"));
  // Drops the close-dialog event caused by the close by hand, so the loop below sees just what
  // logout emits.
  world.shell().clear_log();

  auto reply = world.call("logout");
  ASSERT_TRUE(reply.ok) << dump_ordered(reply.value);
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(world.api().get_api_token(), AccountWorld::kDefaultToken);
  // Logout removes the email and the flags but keeps the remember choice.
  EXPECT_EQ(auth_json(), Json::parse(R"({"remember_me":true})"));
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_FALSE(world.shell().has_window("main"));
  EXPECT_TRUE(world.shell().window("login")->visible);
  for (const auto& name : world.shell().event_names()) EXPECT_NE(name, "close-dialog:show");
  // The main window's close hook takes the flag back while letting logout's close through. Left
  // set, it would let the next close by hand skip the dialog.
  EXPECT_FALSE(windows::programmatic_close().load());
  EXPECT_EQ(world.call("get_session").value, nullptr);
}

}  // namespace
}  // namespace velkarune::testing
