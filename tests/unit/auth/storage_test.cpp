/*
 * Exercises the way from a stored token back to a signed-in session, and the way from a session to
 * what is kept on disk. A typical restore test seeds the credential store and auth.json, scripts a
 * GetTokenInfo reply, runs the restore, and then compares the returned session with what is left
 * in the credential store, the file and the API client. Seeding and scripting come first because
 * the restore reads both. The persist test starts from a session held in memory instead and checks
 * the JSON written for it.
 */
#include "auth/storage_internal.h"

#include <gtest/gtest.h>

#include "auth_fixture.h"
#include "core/app_error_internal.h"
#include "core/logging.h"

namespace velkarune::auth {
namespace {

using testing::AuthFixture;
using velkarune::testing::ScriptedReply;
using velkarune::testing::write_text;

class RestoreTest : public AuthFixture, public ::testing::Test {
 protected:
  // The default file carries service_flags 1, so a later 9 can only come from the server's reply
  // and a later 1 means that the file was left alone.
  void remembered(std::string token,
                  std::string_view file =
                      R"({"email":"ada@example.org","remember_me":true,"service_flags":1})") {
    credentials().put(std::move(token));
    write_text(data_dir() / "auth.json", file);
  }
};

TEST_F(RestoreTest, NothingStoredAnswersNoneWithoutARequest) {
  auto restored = restore();
  // The result has two layers: ok() tells whether the restore itself worked, and the optional
  // inside tells whether there is a session. Having no token is a success without a session.
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(*restored, std::nullopt);
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(RestoreTest, TimeLeftDecidesWhetherTheTokenIsValid) {
  // -1 counts as valid but -5 does not, so a plain sign test would fail here. A missing TimeLeft
  // ends like 0, as expired.
  struct Case {
    Json result;
    bool valid;
  } cases[] = {
      {{{"TimeLeft", -1}, {"ServiceFlags", 9}}, true},
      {{{"TimeLeft", 3600}, {"ServiceFlags", 9}}, true},
      {{{"TimeLeft", 0}}, false},
      {{{"TimeLeft", -5}}, false},
      {{{"ServiceFlags", 9}}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.result.dump());
    log::Capture capture;
    // All rounds share one fixture, so the session and client token of the round before are reset.
    // Otherwise the third case, which expects the default token, could still find "stored-token"
    // from the second.
    auth().set_session(std::nullopt);
    api().set_api_token(testing::kDefaultToken);
    remembered("stored-token");
    service().script("GetTokenInfo", ScriptedReply::result(c.result));
    auto restored = restore();
    ASSERT_TRUE(restored.ok()) << app_error_debug(restored.error());
    if (c.valid) {
      ASSERT_TRUE(*restored);
      EXPECT_EQ((*restored)->email, "ada@example.org");
      EXPECT_EQ((*restored)->service_flags, 9u);
      EXPECT_EQ(api().get_api_token(), "stored-token");
      EXPECT_EQ(credentials().secret(), "stored-token");
      EXPECT_EQ(auth_json()["service_flags"], 9);
      EXPECT_EQ(dump_ordered(get_session(auth())),
                R"({"email":"ada@example.org","service_flags":9})");
    } else {
      EXPECT_EQ(*restored, std::nullopt);
      EXPECT_EQ(credentials().secret(), std::nullopt);
      EXPECT_TRUE(capture.contains(log::Level::Info, "stored token expired"));
      EXPECT_EQ(api().get_api_token(), testing::kDefaultToken);
    }
  }
  // This list spans all rounds, so back() belongs to the last case. The client token was reset
  // before it, which makes the two tokens distinguishable.
  auto sent = service().requests_for("GetTokenInfo");
  ASSERT_FALSE(sent.empty());
  // The stored token alone, not the client's current token.
  EXPECT_EQ(Json::parse(sent.back().body)["params"], Json::array({"stored-token"}));
}

TEST_F(RestoreTest, ARejectedTokenIsDeletedAndAnOutageKeepsIt) {
  log::Capture capture;
  remembered("stored-token");
  // An error reply is an answer about the token, so the restore succeeds with no session and drops
  // the token. The 502 below says nothing about the token, so it becomes an error and both stores
  // stay as they were for another try.
  service().script("GetTokenInfo", ScriptedReply::error(17, "bad token"));
  auto rejected = restore();
  ASSERT_TRUE(rejected.ok());
  EXPECT_EQ(*rejected, std::nullopt);
  EXPECT_EQ(credentials().secret(), std::nullopt);
  EXPECT_TRUE(capture.contains(log::Level::Info, "stored token rejected by server, clearing"));

  remembered("stored-token");
  service().script("GetTokenInfo", ScriptedReply::raw("{}", 502));
  auto outage = restore();
  ASSERT_FALSE(outage.ok());
  EXPECT_EQ(outage.error().kind(), AppError::Kind::Network);
  EXPECT_EQ(credentials().secret(), "stored-token");
  EXPECT_EQ(auth_json()["service_flags"], 1);
}

TEST_F(RestoreTest, WithRememberOffAStoredTokenIsDeletedAndNobodySignedIn) {
  // The remember flag outweighs a token that is present. No reply is scripted because the decision
  // must fall before any request.
  remembered("left-behind", R"({"email":"ada@example.org","remember_me":false,"service_flags":1})");
  auto restored = restore();
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(*restored, std::nullopt);
  EXPECT_EQ(credentials().secret(), std::nullopt);
  EXPECT_TRUE(service().requests().empty());
  EXPECT_EQ(get_session(auth()), nullptr);
}

TEST_F(RestoreTest, AnUnreadableAuthStoreStillRestoresWithAnEmptyEmail) {
  // Both members have the wrong type. The email falls back to empty and remember_me to true, as
  // false would have deleted the token without a request; the file then holds a real boolean.
  remembered("stored-token", R"({"email":42,"remember_me":"yes"})");
  service().script("GetTokenInfo", ScriptedReply::result({{"TimeLeft", -1}}));
  auto restored = restore();
  ASSERT_TRUE(restored.ok());
  ASSERT_TRUE(*restored);
  EXPECT_EQ((*restored)->email, "");
  EXPECT_EQ(auth_json()["remember_me"], true);
}

TEST_F(RestoreTest, CredentialStoreFailuresAreStorageErrors) {
  credentials().fail_next_get("no Secret Service here");
  auto restored = restore();
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().kind(), AppError::Kind::Storage);
  EXPECT_EQ(app_error_display(restored.error()),
            "storage: credential store: cannot read the session token: no Secret Service here");
}

class NoDataFolderTest : public ::testing::Test {};

TEST_F(NoDataFolderTest, RestoreWarnsAndGoesOnWhenTheAuthStoreCannotOpen) {
  velkarune::testing::AppFixture app({.no_data_dir = true});
  velkarune::testing::FakeService service;
  auto http = api::make_curl_http_client(app.runtime(), {});
  auto credentials = std::make_shared<testing::MemoryCredentialStore>();
  credentials->put("stored-token");
  AuthService auth(
      std::make_shared<api::ApiClient>(service.rpc_url(), testing::kDefaultToken, *http),
      credentials);
  service.script("GetTokenInfo", ScriptedReply::result({{"TimeLeft", -1}, {"ServiceFlags", 3}}));

  log::Capture capture;
  auto restored = app.run(restore_session(auth, app.app()));
  ASSERT_TRUE(restored.ok());
  ASSERT_TRUE(*restored);
  EXPECT_EQ((*restored)->email, "");
  bool warned = false;
  for (const auto& record : capture.records()) {
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // cause after it open.
    warned |= record.level == log::Level::Warn &&
              record.target == "velkarune_launcher_lib::auth::storage" &&
              record.message.rfind("Failed to open auth store: ", 0) == 0;
  }
  EXPECT_TRUE(warned);

  // Writing is stricter than restoring: without a store the restore only warns, while the write
  // hands the error to its caller.
  auto written = write_auth_store(app.app(), std::string("a@b"), 1, true);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text().rfind("open store: ", 0), 0u);
}

class PersistTest : public AuthFixture, public ::testing::Test {};

TEST_F(PersistTest, NeedsASessionAndForgetsWithoutRemember) {
  auto nobody = run(persist_session(auth(), app(), true));
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error(), AppError::not_authenticated());

  auth().set_session(Session{"ada@example.org", "t", 4});
  EXPECT_TRUE(run(persist_session(auth(), app(), false)).ok());  // no credential to delete
  EXPECT_EQ(credentials().secret(), std::nullopt);
  // The whole object is compared, so this also shows that the session token "t" does not end up in
  // the file.
  EXPECT_EQ(auth_json(),
            Json::parse(R"({"email":"ada@example.org","remember_me":false,"service_flags":4})"));
}

}  // namespace
}  // namespace velkarune::auth
