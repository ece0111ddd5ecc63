// The launcher's start, account and window behaviour through the real launcher-harness process:
// the application context's start windows, the set-up routine and the commands, against the fake
// service, with the real Secret Service (the entry re-runs itself under with-keyring.sh).
//
// What the start itself sends: the set-up's country lookup, one GET of "/country_code". It is no
// JSON-RPC request, so the first login is still request 1 of the process.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "auth/credential_store.h"
#include "fake_service.h"
#include "support/eventually.h"
#include "support/harness_session.h"
#include "support/temp_dir.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;

// The values return in the tests' expectations: this email is the one in auth.json and in the
// get_session replies, and the login test compares the request's params with these strings.
// remember steers only what the launcher keeps; that request does not carry it.
Json login_args(bool remember, const std::string& email = "ada@example.org") {
  return {{"email", email},
          {"password", "correct horse"},
          {"authCode", "123456"},
          {"remember", remember},
          {"turnstileToken", "captcha-token"}};
}

// Each test gets its own profile folder and fake service, and the harnesses it starts share both.
// A second start() therefore sees what the first process left on disk and in the keyring, which is
// how the restart tests work.
class BootTest : public ::testing::Test {
 protected:
  // The keyring outlives one test when the tests run in one process.
  void SetUp() override { ASSERT_TRUE(auth::make_secret_service_store()->delete_secret().ok()); }

  // A harness on this profile, past its start: the set-up's lines are read (they all come before
  // the first reply), so mark() afterwards counts only what later calls do.
  std::unique_ptr<HarnessSession> start(const std::vector<std::string>& args = {},
                                        const std::string& lang = "C.UTF-8") {
    // Only LANG carries the language under test. LANGUAGE, LC_ALL and LC_MESSAGES normally win
    // over LANG, so they are blanked here; otherwise the developer's own session would decide the
    // locale.
    auto harness = std::make_unique<HarnessSession>(
        args,
        std::map<std::string, std::string>{
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"VELKARUNE_API_URL", service_.rpc_url()},
            {"VELKARUNE_GEO_URL", service_.base_url()},
            {"VELKARUNE_NEWS_BASE_URL", service_.base_url()},
            {"VELKARUNE_DIAGNOSTICS_PROBE_URL", service_.base_url() + "/"},
            {"LANG", lang},
            {"LANGUAGE", ""},
            {"LC_ALL", ""},
            {"LC_MESSAGES", ""},
            {"VELKARUNE_LOG", ""},
            {"NO_COLOR", "1"},
        },
        home_ / "stderr.log");
    // Only the "ok" key must be there. Its value may be null, since nobody is signed in on a fresh
    // profile.
    EXPECT_TRUE(harness->call("get_session").contains("ok")) << harness->transcript();
    return harness;
  }

  // This lies under the XDG_DATA_HOME that start() passes, so it must change together with that
  // entry.
  fs::path data_dir() const { return home_.path() / "data" / "com.velkarune.launcher"; }
  // A store that was never written gives nullopt, which callers can tell apart from a store that
  // lacks a key.
  std::optional<Json> store(const std::string& name) const {
    if (!fs::exists(data_dir() / name)) return std::nullopt;
    return Json::parse(read_text(data_dir() / name));
  }
  // The harnesses of one test log to the same file. A test that looks for a line takes the size
  // before its start and searches from there, so an earlier process cannot satisfy the check.
  std::string log_text() const {
    return fs::exists(home_ / "stderr.log") ? read_text(home_ / "stderr.log") : "";
  }
  // Nullopt means that the keyring holds no token. A failed read gives nullopt too but also fails
  // the test, so a broken keyring cannot pass for a forgotten token.
  static std::optional<std::string> stored_token() {
    auto secret = auth::make_secret_service_store()->get_secret();
    EXPECT_TRUE(secret.ok()) << secret.error().text;
    return secret.ok() ? *secret : std::nullopt;
  }
  // True when some file of the profile (stores, logs, the harness's log) holds the text.
  bool any_file_holds(std::string_view text) const {
    // The qualified name is needed: inside the class the plain name finds this member, which hides
    // the free function.
    return testing::any_file_holds(home_.path(), text);
  }
  // Each comparison adds 1 or 0, so the country lookup, which has another path, is left out of the
  // count.
  std::size_t rpc_requests() const {
    std::size_t n = 0;
    for (const auto& r : service_.requests()) n += r.path == "/rpc";
    return n;
  }
  // A first process signs in with remember; the token stays in the keyring.
  void sign_in_remembered(const std::string& token) {
    // The reply has to be scripted before the login is sent. Its ServiceFlags of 5 is what the
    // restart test later finds in auth.json.
    service_.script("AuthentificateLauncher",
                    ScriptedReply::result({{"Token", token}, {"ServiceFlags", 5}}));
    auto first = start();
    ASSERT_TRUE(first->call("login", login_args(true)).contains("ok"));
    // Waiting for the exit keeps two processes from working on one profile, and lets the caller
    // read the stores in their final state.
    EXPECT_EQ(first->finish(), 0);
  }

  // The harnesses are locals of the test bodies, so the folder and the service outlive them.
  TempDir home_;
  FakeService service_;
};

// The refused logins come first on purpose: the accepted one must still carry id 1, which shows
// that a refusal uses up no request number.
TEST_F(BootTest, LoginRefusesEmptyFieldsUnsentAndPostsTheFirstRequestExactly) {
  auto harness = start();
  struct Refusal {
    const char* empty_field;
    const char* message;
  };
  // Each round starts from complete arguments and blanks one field, so the message can only come
  // from that field. The captcha token has a message of its own.
  for (const Refusal& r : {Refusal{"email", "invalid input: missing_fields"},
                           Refusal{"password", "invalid input: missing_fields"},
                           Refusal{"turnstileToken", "invalid input: missing_captcha"}}) {
    Json args = login_args(false);
    args[r.empty_field] = "";
    Json refused = harness->call("login", args);
    // The whole error object is compared, so an additional key would fail as well.
    EXPECT_EQ(refused["err"],
              (Json{{"code", "invalid_input"}, {"message", r.message}, {"errorId", nullptr}}))
        << r.empty_field << ": " << refused.dump();
  }
  EXPECT_EQ(rpc_requests(), 0u);

  Json accepted = harness->call("login", login_args(false));
  ASSERT_TRUE(accepted.contains("ok")) << accepted.dump();
  auto sent = service_.requests_for("AuthentificateLauncher");
  ASSERT_EQ(rpc_requests(), 1u);
  ASSERT_EQ(sent.size(), 1u);
  // The body is compared as text, so the order of the keys counts as well as the position of each
  // param.
  EXPECT_EQ(sent[0].body,
            R"({"id":1,"jsonrpc":"2.0","method":"AuthentificateLauncher",)"
            R"("params":["ada@example.org","correct horse","123456","captcha-token"]})");
  EXPECT_EQ(sent[0].content_type, "application/json");
  // Besides the login only the start's country lookup reached the service.
  for (const auto& request : service_.requests()) {
    if (request.path != "/rpc") {
      EXPECT_EQ(request.path, "/country_code");
    }
  }
  EXPECT_EQ(harness->finish(), 0);
}

// The three answers separate two questions: whether the session comes back and whether the token
// stays. A TimeLeft of -1 restores it, 0 drops the token, and a 503 says nothing about the token,
// so the login shows but the token is kept for a later start.
TEST_F(BootTest, RememberKeepsTheTokenInTheKeyringOnlyAndARestartFollowsTheService) {
  struct Case {
    const char* name;
    ScriptedReply token_info;
    bool restored;
    bool token_kept;
  };
  const std::vector<Case> cases{
      {"never expires", ScriptedReply::result({{"TimeLeft", -1}, {"ServiceFlags", 7}}), true, true},
      {"expired", ScriptedReply::result({{"TimeLeft", 0}, {"ServiceFlags", 7}}), false, false},
      {"service down", ScriptedReply::raw("{}", 503), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp clears the keyring once per test, not per case, so a token kept by one case would sign
    // in the next case's first process.
    ASSERT_TRUE(auth::make_secret_service_store()->delete_secret().ok());
    // A token of its own for each case keeps a leftover from matching.
    const std::string token = std::string("tok-") + c.name;
    sign_in_remembered(token);
    EXPECT_EQ(store("auth.json"),
              Json::parse(R"({"email":"ada@example.org","remember_me":true,"service_flags":5})"));
    EXPECT_EQ(stored_token(), token);
    // The search covers the log too, so a token printed there fails the test. It is repeated after
    // the second process, which has read the token back.
    EXPECT_FALSE(any_file_holds(token));

    service_.script("GetTokenInfo", c.token_info);
    // Taken after the first process has ended, so the search for the expiry line below sees only
    // the second one.
    const std::size_t log_from = log_text().size();
    auto second = start();
    const std::size_t from = second->mark();
    Json done = second->call("splash_done");
    EXPECT_TRUE(done.contains("ok")) << done.dump();
    if (c.restored) {
      // The main window is created only now, and the windows made at the start are closed.
      const Json* main = second->operation("create_window", "main", from);
      ASSERT_TRUE(main) << second->transcript(from);
      EXPECT_EQ((*main)["size"], Json::parse(R"({"width":1200,"height":800})"));
      EXPECT_EQ((*main)["detail"]["visible"], true);
      EXPECT_EQ(second->operations("close", from),
                (std::vector<std::string>{"login", "locate", "install", "settings", "splash"}));
      // The flags are now 7, from the token check, and no longer the 5 stored at the login.
      EXPECT_EQ(second->call("get_session")["ok"],
                Json::parse(R"({"email":"ada@example.org","service_flags":7})"));
    } else {
      // The login window exists since the start, so falling back to it takes a show and no create.
      // It is also the one start window missing from the closed ones.
      EXPECT_TRUE(second->operations("create_window", from).empty());
      EXPECT_EQ(second->operations("show", from), std::vector<std::string>{"login"});
      EXPECT_EQ(second->operations("close", from),
                (std::vector<std::string>{"locate", "install", "settings", "splash"}));
      EXPECT_EQ(second->call("get_session")["ok"], nullptr);
    }
    EXPECT_EQ(second->finish(), 0);
    EXPECT_EQ(stored_token(), c.token_kept ? std::optional<std::string>(token) : std::nullopt);
    // Both sides are booleans: the line must appear for the expired token and must be absent in
    // the other two cases, so a 503 logged as an expiry fails.
    EXPECT_EQ(log_text().find("stored token expired", log_from) != std::string::npos,
              std::string(c.name) == "expired");
    EXPECT_FALSE(any_file_holds(token));
  }
}

TEST_F(BootTest, LogoutClosesMainPastTheCloseDialogAndForgetsTheCredential) {
  auto harness = start();
  ASSERT_TRUE(harness->call("login", login_args(true)).contains("ok"));
  ASSERT_TRUE(stored_token().has_value());
  // Marked after the login, so the window changes of the sign-in itself do not count.
  const std::size_t from = harness->mark();
  Json out = harness->call("logout");
  EXPECT_EQ(out["ok"], nullptr) << out.dump();
  EXPECT_EQ(harness->operations("close", from), std::vector<std::string>{"main"});
  // A close request alone could still end in the dialog. The destroyed line together with the
  // absent dialog event shows that the window really went.
  EXPECT_EQ(harness->operations("destroyed", from), std::vector<std::string>{"main"});
  EXPECT_TRUE(harness->events("close-dialog:show").empty());
  // The login window went with the sign-in; it comes back visible.
  const Json* login = harness->operation("create_window", "login", from);
  ASSERT_TRUE(login) << harness->transcript(from);
  EXPECT_EQ((*login)["detail"]["visible"], true);
  EXPECT_EQ(stored_token(), std::nullopt);
  // The email and the flags are gone, while the remember choice survives for the next login.
  EXPECT_EQ(store("auth.json"), Json::parse(R"({"remember_me":true})"));
  EXPECT_EQ(harness->finish(), 0);
}

// French is supported and gets stored. German is not: the launcher answers "en" but stores no
// locale.
TEST_F(BootTest, AFreshProfileSeedsTheLocaleFromTheSession) {
  struct Case {
    const char* lang;
    std::optional<std::string> stored;
    const char* log_line;
  };
  for (const Case& c :
       {Case{"fr_FR.UTF-8", "fr", "locale: seeded from OS = Fr"},
        Case{"de_DE.UTF-8", std::nullopt,
             "locale: OS detection returned nothing supported; keeping En default"}}) {
    SCOPED_TRACE(c.lang);
    // Without this the second case would find the "fr" stored by the first and seed nothing. The
    // log lies outside this folder and stays, hence the offset below.
    fs::remove_all(data_dir());
    const std::size_t log_from = log_text().size();
    auto harness = start({}, c.lang);
    EXPECT_EQ(harness->call("get_locale")["ok"], c.stored.value_or("en"));
    EXPECT_EQ(harness->finish(), 0);
    auto settings = store("settings.json");
    if (c.stored) {
      ASSERT_TRUE(settings);
      EXPECT_EQ((*settings)["locale"], *c.stored);
    } else {
      // Either no settings file or one without the key will do. The message is built only on
      // failure, and then settings holds a value.
      EXPECT_FALSE(settings && settings->contains("locale")) << settings->dump();
    }
    EXPECT_NE(log_text().find(c.log_line, log_from), std::string::npos);
  }
}

TEST_F(BootTest, StartedMinimizedItRestoresTheSessionInTheTrayWithoutAWindow) {
  {
    auto first = start();
    ASSERT_TRUE(first->call("login", login_args(true)).contains("ok"));
    // The switch is stored in the profile and read by the next process. The argument has no effect
    // without it, as the second half shows.
    ASSERT_TRUE(first->call("set_auto_start_minimized", {{"value", true}}).contains("ok"));
    EXPECT_EQ(first->finish(), 0);
  }
  auto harness = start({"--minimized"});
  // The restore runs in the background; the session shows once its token check answered.
  Json session = nullptr;
  // The result of the wait is not checked here: after a timeout session is still null and the
  // comparison below fails.
  eventually([&] { return !(session = harness->call("get_session")["ok"]).is_null(); });
  EXPECT_EQ(session, Json::parse(R"({"email":"ada@example.org","service_flags":0})"));
  EXPECT_EQ(harness->finish(), 0);
  // These queries take no mark and run after finish(), so they cover the whole life of the
  // process. The list of created windows has no "main", although the session was restored.
  EXPECT_EQ(harness->operations("create_tray"), std::vector<std::string>{"main-tray"});
  EXPECT_EQ(harness->operations("close"), std::vector<std::string>{"splash"});
  EXPECT_EQ(harness->operations("destroyed"), std::vector<std::string>{"splash"});
  EXPECT_TRUE(harness->operations("show").empty());
  EXPECT_EQ(harness->operations("create_window"),
            (std::vector<std::string>{"splash", "login", "locate", "install", "settings"}));
  // The first process had no token to check, so this one request is the minimized start's.
  EXPECT_EQ(service_.requests_for("GetTokenInfo").size(), 1u);

  // With the switch off the argument is ignored: the splash page runs the start as usual.
  {
    auto first = start();
    ASSERT_TRUE(first->call("set_auto_start_minimized", {{"value", false}}).contains("ok"));
  }
  auto ordinary = start({"--minimized"});
  EXPECT_EQ(ordinary->finish(), 0);
  // The test never sends splash_done, so an ordinary start stays at its splash: nothing closes and
  // the count of token checks remains 1.
  EXPECT_TRUE(ordinary->operations("close").empty()) << ordinary->transcript();
  EXPECT_EQ(service_.requests_for("GetTokenInfo").size(), 1u);
}

// The service counts across both processes, so the expected total equals the round: 1 after the
// first, 2 after the second.
TEST_F(BootTest, TheCountryIsAskedOncePerProcess) {
  for (int process = 1; process <= 2; ++process) {
    auto harness = start();
    EXPECT_EQ(harness->call("get_geolocation_is_russian")["ok"], false);
    // The set-up starts the lookup in the background: wait until it has reached the service, then
    // ask again, so a second request would show.
    EXPECT_TRUE(eventually([&] { return service_.country_requests() >= std::size_t(process); }));
    EXPECT_EQ(harness->call("get_geolocation_is_russian")["ok"], false);
    EXPECT_EQ(harness->finish(), 0);
    // Read after the exit, when this process can send no further lookup.
    EXPECT_EQ(service_.country_requests(), std::size_t(process));
  }
}

TEST_F(BootTest, SettingsOpensWithItsTargetConsumedOnce) {
  auto harness = start();
  const std::size_t from = harness->mark();
  EXPECT_EQ(harness->call("open_settings_window_cmd", {{"gameId", 9}, {"variant", "ptr"}})["ok"],
            nullptr);
  // The settings window was created at the start, so opening it is a show plus one event.
  EXPECT_EQ(harness->operations("show", from), std::vector<std::string>{"settings"});
  EXPECT_EQ(harness->events("settings:opened", from).size(), 1u);
  // The first call hands out the game and variant and clears them; the second must therefore
  // answer null.
  EXPECT_EQ(harness->call("consume_pending_settings_game_id")["ok"],
            Json::parse(R"({"gameId":9,"variant":"ptr"})"));
  EXPECT_EQ(harness->call("consume_pending_settings_game_id")["ok"], nullptr);
  EXPECT_EQ(harness->finish(), 0);
}

TEST_F(BootTest, LocateOpenedTwiceStaysOneWindow) {
  auto harness = start();
  // The start creates the locate window itself. Marking after it leaves only what the two calls
  // do.
  const std::size_t from = harness->mark();
  for (int gameId : {3, 4})
    EXPECT_EQ(harness->call("open_locate_window_cmd", {{"gameId", gameId}})["ok"], nullptr);
  // Finishing first reads the remaining output, so a late create or close would still be seen.
  EXPECT_EQ(harness->finish(), 0);
  EXPECT_TRUE(harness->operations("create_window", from).empty());
  EXPECT_TRUE(harness->operations("close", from).empty());
  EXPECT_EQ(harness->operations("show", from), (std::vector<std::string>{"locate", "locate"}));
  EXPECT_EQ(harness->events("locate:opened", from).size(), 2u);
}

}  // namespace
}  // namespace velkarune::testing
