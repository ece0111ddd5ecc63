/*
 * Runs the account bodies for login, account creation and logout, and compares the places where a
 * session leaves a trace: the answer, the current session, the client's token, the credential
 * store, auth.json and the open windows. Replies are scripted by method name before the call that
 * is to receive them. A failed sign-in has to leave the default token and the login window in
 * place, while a store that merely refuses the token still lets the player in. Logout clears the
 * account side first and closes "main" only once the login window could be shown.
 */
#include "auth/service.h"

#include <gtest/gtest.h>

#include "auth_fixture.h"
#include "core/app_error_internal.h"
#include "core/logging.h"

namespace velkarune::auth {
namespace {

using testing::AuthFixture;
using velkarune::testing::ScriptedReply;

// Every field the local checks look at is filled. The authenticator code may stay empty, since
// these logins go through without one.
LoginRequest valid_login(bool remember = true) {
  return {.email = "ada@example.org",
          .password = "pw",
          .auth_code = "",
          .turnstile_token = "captcha",
          .remember = remember};
}

class LoginTest : public AuthFixture, public ::testing::Test {};

TEST_F(LoginTest, EmptyFieldsAreRefusedBeforeAnythingIsSent) {
  // The second case lacks both the password and the captcha token and expects "missing_fields",
  // which pins the order: the fields are checked before the captcha.
  struct Case {
    LoginRequest request;
    const char* expected;
  } cases[] = {
      {{.email = "", .password = "pw", .turnstile_token = "t"}, "missing_fields"},
      {{.email = "a@b", .password = "", .turnstile_token = ""}, "missing_fields"},
      {{.email = "a@b", .password = "pw", .turnstile_token = ""}, "missing_captcha"},
  };
  for (auto& c : cases) {
    auto result = login(c.request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), AppError::invalid_input(c.expected));
  }
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(LoginTest, ASuccessfulLoginSignsInStoresAndSwapsTheWindows) {
  // The flags value 6 must come back in the answer, in the session and in auth.json. The token
  // must reach only the client and the credential store.
  service().script("AuthentificateLauncher",
                   ScriptedReply::result({{"Token", "session-1"}, {"ServiceFlags", 6}}));
  auto answer = login(valid_login());
  ASSERT_TRUE(answer.ok()) << app_error_debug(answer.error());
  EXPECT_EQ(dump_ordered(*answer), R"({"session":{"email":"ada@example.org","service_flags":6}})");

  EXPECT_EQ(api().get_api_token(), "session-1");
  EXPECT_EQ(dump_ordered(get_session(auth())), R"({"email":"ada@example.org","service_flags":6})");
  EXPECT_EQ(credentials().secret(), "session-1");
  // Comparing the whole file, not single keys, also shows that the token is not written into it.
  EXPECT_EQ(auth_json(),
            Json::parse(R"({"email":"ada@example.org","remember_me":true,"service_flags":6})"));
  EXPECT_TRUE(shell().has_window("main"));
  EXPECT_FALSE(shell().has_window("login"));
}

TEST_F(LoginTest, WithoutRememberTheStoredTokenIsDeleted) {
  // A token from an earlier sign-in is put in place, so that the login has to delete it and not
  // just skip storing the new one.
  credentials().put("old-token");
  service().script("AuthentificateLauncher", ScriptedReply::result({{"Token", "session-2"}}));
  ASSERT_TRUE(login(valid_login(false)).ok());
  EXPECT_EQ(credentials().secret(), std::nullopt);
  // The address is still written when nothing is to be remembered. The reply had no ServiceFlags,
  // which is recorded as 0.
  EXPECT_EQ(auth_json(),
            Json::parse(R"({"email":"ada@example.org","remember_me":false,"service_flags":0})"));
}

TEST_F(LoginTest, ServiceRefusalsMapToTheirKeys) {
  // Codes 1 to 4 have their own keys; 5 keeps its number but becomes "unknown", and a null error
  // becomes code -1. An ErrorID inside a result counts as a refusal too. A result whose token is
  // missing or empty is reported as code 1 with a text of its own.
  struct Case {
    ScriptedReply reply;
    AppError expected;
  } cases[] = {
      {ScriptedReply::error(1, "Wrong password"), AppError::api(1, "invalid_credentials")},
      {ScriptedReply::error(2, "x"), AppError::api(2, "banned_account")},
      {ScriptedReply::error(3, "x"), AppError::api(3, "need_authenticator_code")},
      {ScriptedReply::error(4, "x"), AppError::api(4, "locked_account")},
      {ScriptedReply::error(5, "x"), AppError::api(5, "unknown")},
      {ScriptedReply::raw(R"({"error":null})"), AppError::api(-1, "unknown")},
      {ScriptedReply::result({{"ErrorID", 3}, {"ErrorMsg", "2fa"}}),
       AppError::api(3, "need_authenticator_code")},
      {ScriptedReply::result({{"ServiceFlags", 1}}), AppError::api(1, "Empty token in response")},
      {ScriptedReply::result({{"Token", ""}}), AppError::api(1, "Empty token in response")},
  };
  for (auto& c : cases) {
    service().script("AuthentificateLauncher", c.reply);
    auto result = login(valid_login());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected) << app_error_debug(result.error());
  }
  // The body holds a usable token, but the status is 500: the status decides, and the token must
  // not be taken.
  service().script("AuthentificateLauncher",
                   ScriptedReply::raw(R"({"result":{"Token":"t"}})", 500));
  auto down = login(valid_login());
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().kind(), AppError::Kind::Network);

  // Checked once after all the refusals, because none of them may have signed anyone in, changed
  // the token or opened "main".
  EXPECT_EQ(get_session(auth()), nullptr);
  EXPECT_EQ(api().get_api_token(), testing::kDefaultToken);
  EXPECT_FALSE(shell().has_window("main"));
}

TEST_F(LoginTest, AStoreThatRefusesSignsInForThisRunAndTheSessionSaysSo) {
  // No kind is given here, so the store fails in its default way. That is tolerated, unlike the
  // TimedOut and Stopped kinds of the next test, which end the sign-in.
  credentials().fail_next_set(
      "The name org.freedesktop.secrets was not provided by any .service files");
  service().script("AuthentificateLauncher", ScriptedReply::result({{"Token", "session-3"}}));
  log::Capture capture;
  auto answer = login(valid_login());
  ASSERT_TRUE(answer.ok()) << app_error_debug(answer.error());
  // "not_remembered" appears only when it is set; the answer to a stored sign-in has no such key
  // at all.
  EXPECT_EQ(dump_ordered(*answer),
            R"({"session":{"email":"ada@example.org","service_flags":0,"not_remembered":true}})");
  EXPECT_EQ(dump_ordered(get_session(auth())),
            R"({"email":"ada@example.org","service_flags":0,"not_remembered":true})");
  EXPECT_EQ(api().get_api_token(), "session-3");
  EXPECT_TRUE(shell().has_window("main"));
  EXPECT_FALSE(shell().has_window("login"));
  EXPECT_TRUE(capture.contains(
      log::Level::Warn, "cannot store the session token: the session will not be remembered"));
  bool with_text = false;
  for (const auto& record : capture.records()) {
    for (const auto& field : record.fields) {
      EXPECT_EQ(field.value.find("session-3"), std::string::npos) << field.name;
      // One match in any record is enough, hence the |=. The store's own text has to reach the
      // log, while the token may be in no field of any record.
      with_text |= field.name == "err" &&
                   field.value.find("not provided by any .service files") != std::string::npos;
    }
  }
  EXPECT_TRUE(with_text);

  // The next sign-in that is stored drops the mark.
  service().script("AuthentificateLauncher", ScriptedReply::result({{"Token", "session-3b"}}));
  // The first sign-in closed "login", so it is made again for the second one to close. "main" is
  // still open and is only shown.
  ASSERT_TRUE(on_main([&] {
                return shell().create_window({.label = "login", .page = "p", .title = "login"});
              }).ok());
  ASSERT_TRUE(login(valid_login()).ok());
  EXPECT_EQ(dump_ordered(get_session(auth())), R"({"email":"ada@example.org","service_flags":0})");
}

TEST_F(LoginTest, AStoreThatGaveNoAnswerFailsTheSignInAndSignsNobodyIn) {
  using Kind = testing::MemoryCredentialStore::Kind;
  // Both messages carry the store's text behind the same prefix. Only the timeout has ":
  // keyring_timeout" added at the end; a stop ends with the text itself.
  struct Case {
    Kind kind;
    const char* text;
    const char* message;
  } cases[] = {
      {Kind::TimedOut, "the Secret Service did not answer within 120 s",
       "storage: credential store: cannot store the session token: the Secret Service did not "
       "answer within 120 s: "
       "keyring_timeout"},
      {Kind::Stopped, "the launcher is exiting",
       "storage: credential store: cannot store the session token: the launcher is exiting"},
  };
  for (const Case& c : cases) {
    credentials().fail_next_set(c.text, c.kind);
    service().script("AuthentificateLauncher", ScriptedReply::result({{"Token", "session-6"}}));
    auto result = login(valid_login());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(app_error_display(result.error()), c.message);
    // The token could not be stored, so nothing else may have taken effect. The second round
    // relies on this as well, as it starts with the windows and the token the first one left.
    EXPECT_EQ(get_session(auth()), nullptr);
    EXPECT_EQ(api().get_api_token(), testing::kDefaultToken);
    EXPECT_FALSE(shell().has_window("main"));
    EXPECT_TRUE(shell().has_window("login"));
  }
}

TEST_F(LoginTest, NoLogLineHoldsThePasswordOrTheToken) {
  log::Capture capture;
  service().script("AuthentificateLauncher",
                   ScriptedReply::result({{"Token", "secret-session-token"}}));
  auto request = valid_login();
  request.password = "hunter2-password";
  // A code that is not empty is what makes the log say has_2fa=true, checked below.
  request.auth_code = "123456";
  ASSERT_TRUE(login(request).ok());
  bool logged_login = false;
  for (const auto& record : capture.records()) {
    std::string line = record.message;
    for (const auto& field : record.fields) line += " " + field.name + "=" + field.value;
    EXPECT_EQ(line.find("hunter2-password"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-session-token"), std::string::npos) << line;
    EXPECT_EQ(line.find(testing::kDefaultToken), std::string::npos) << line;
    if (record.message == "AuthentificateLauncher") {
      logged_login = true;
      EXPECT_NE(line.find("has_2fa=true"), std::string::npos) << line;
    }
  }
  // Without this the test would pass on an empty capture, as the loop would have nothing to check.
  EXPECT_TRUE(logged_login);
}

class CreateAccountTest : public AuthFixture, public ::testing::Test {};

TEST_F(CreateAccountTest, ChecksFieldsThenAsksTheServiceAndSignsNobodyIn) {
  auto missing = run(create_account(
      auth(), {.email = "a@b", .password = "pw", .username = "", .turnstile_token = "t"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), AppError::invalid_input("missing_fields"));
  // Now the username is filled and only the captcha token is empty, so the second check is the one
  // that answers.
  auto captcha = run(create_account(
      auth(), {.email = "a@b", .password = "pw", .username = "u", .turnstile_token = ""}));
  EXPECT_EQ(captcha.error(), AppError::invalid_input("missing_captcha"));
  EXPECT_TRUE(service().requests().empty());

  // Two blanks count as a filled username: they are not trimmed but sent as they are, as the
  // request body below shows. No reply is scripted, and the fake service's own answer is accepted
  // as success.
  auto blanks = run(create_account(
      auth(), {.email = "a@b", .password = "pw", .username = "  ", .turnstile_token = "t"}));
  EXPECT_TRUE(blanks.ok());
  ASSERT_EQ(service().requests().size(), 1u);
  // Pins the order of the parameters, which are sent by position: address, password, username,
  // captcha token.
  EXPECT_EQ(
      service().requests()[0].body,
      R"({"id":1,"jsonrpc":"2.0","method":"CreateAccountLauncher","params":["a@b","pw","  ","t"]})");
  // Unlike a login, creating an account starts no session and writes no auth.json.
  EXPECT_EQ(get_session(auth()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "auth.json"));
}

TEST_F(CreateAccountTest, ServiceRefusalsMapToTheirKeys) {
  // The index is the service's error code. Slot 0 is used for 42, a code with no key of its own:
  // id 0 scripts 42 and expects "unknown", id 2 expects "account_exists", and id 8 is the first
  // past the named ones.
  const char* keys[] = {"unknown",          "invalid_email",    "account_exists",
                        "invalid_password", "insert_problem",   "too_many_accounts",
                        "username_taken",   "invalid_username", "unknown"};
  for (int id = 0; id <= 8; ++id) {
    service().script("CreateAccountLauncher", ScriptedReply::error(id == 0 ? 42 : id, "x"));
    auto result = run(create_account(
        auth(), {.email = "a@b", .password = "pw", .username = "u", .turnstile_token = "t"}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), AppError::api(id == 0 ? 42 : id, keys[id]));
  }
}

class LogoutTest : public AuthFixture, public ::testing::Test {};

TEST_F(LogoutTest, SignsOutClearsTheStoreAndClosesMainPastTheCloseHandling) {
  service().script("AuthentificateLauncher",
                   ScriptedReply::result({{"Token", "session-4"}, {"ServiceFlags", 2}}));
  ASSERT_TRUE(login(valid_login()).ok());
  // The sign-in closed the login window, and logout needs one to show; without it logout would
  // fail as in the last test.
  ASSERT_TRUE(on_main([&] {
                return shell().create_window({.label = "login", .page = "p", .title = "login"});
              }).ok());
  // A close by hand is held (the close dialog's case).
  on_main([&] { return shell().close("main"); });
  // The flag was not set, so the close hook answered Prevent and "main" is still there.
  ASSERT_TRUE(shell().has_window("main"));

  ASSERT_TRUE(logout().ok());
  EXPECT_EQ(get_session(auth()), nullptr);
  EXPECT_EQ(api().get_api_token(), testing::kDefaultToken);
  EXPECT_EQ(credentials().secret(), std::nullopt);
  // The address and the flags are gone, but the remember choice outlives the logout.
  EXPECT_EQ(auth_json(), Json::parse(R"({"remember_me":true})"));
  EXPECT_FALSE(shell().has_window("main"));
  EXPECT_TRUE(on_main([&] { return shell().window("login")->visible; }));
  // The close of "main" has used the flag up. Left set, it would let the next close by hand past
  // the close handling.
  EXPECT_FALSE(windows().programmatic_close().load());
}

TEST_F(LogoutTest, WhileSignedOutStillResetsAndOpensLogin) {
  // Neither a failing delete nor the lack of a session may stop the logout: the token set by hand
  // is still replaced by the default one.
  credentials().fail_next_delete("locked");
  api().set_api_token("stale");
  ASSERT_TRUE(logout().ok());
  EXPECT_EQ(api().get_api_token(), testing::kDefaultToken);
  EXPECT_TRUE(on_main([&] { return shell().window("login")->visible; }));
  // "main" was not opened here, so the closing routine returns before it touches the flag.
  EXPECT_FALSE(windows().programmatic_close().load());
}

TEST_F(LogoutTest, AFailedLoginWindowIsTheAnswerAndMainStays) {
  service().script("AuthentificateLauncher", ScriptedReply::result({{"Token", "session-5"}}));
  ASSERT_TRUE(login(valid_login()).ok());
  auto result = logout();  // login was closed by the login above: showing it fails
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), AppError::Kind::Internal);
  // "main" stays because showing the login window comes before closing it, so the failure does not
  // leave the player without a window. The session and the stored token are already cleared by
  // then and are not brought back.
  EXPECT_TRUE(shell().has_window("main"));
  EXPECT_EQ(get_session(auth()), nullptr);
  EXPECT_EQ(credentials().secret(), std::nullopt);
}

}  // namespace
}  // namespace velkarune::auth
