/*
 * Serves requests from small tables of embedded files and checks what comes back: status, content
 * type, body and headers. The tests follow a request path through its clean-up and fallbacks to a
 * table entry or to the 404 text, then look at what pages get on top, which is a
 * Content-Security-Policy and placeholders filled in at load time. Nonces differ from load to
 * load, so expected policies are put together from the nonces found in the served body. The login
 * and settings tests use the launcher's built-in table; the others use fixture tables or a damaged
 * entry.
 */
#include "shell/asset_server.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "application_context.h"
#include "core/logging.h"
#include "shell/app_context.h"
#include "unit/shell/embedded_fixture.h"

namespace velkarune::shell {
namespace {

// The fixture's configuration.
Config settings() {
  // The tests spell these values out again: the API host appears in connect-src under both http
  // and https, and the CAPTCHA origin in the login page's frame-src. A change here has to be
  // repeated in those literals.
  Config config = Config::built_in();
  config.api_host = "api.example.test";
  config.captcha_origin = "https://captcha.example.test";
  config.updater_pubkey = "key";
  return config;
}
// Const and shared by the tests, so no test can change the configuration another one sees.
const Config kSettings = settings();

// No fixture page is the login page: none names the CAPTCHA provider.
const std::string kPolicy =
    "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; connect-src 'self' http://api.example.test "
    "https://api.example.test http://ipc.velkarune.localhost; frame-src 'none'; frame-ancestors "
    "'self'";

// Each caller gets a context of its own over the fixture table.
ApplicationContext fixture_context() {
  return build_app_context(EmbeddedFiles(velkarune::testing::fixture_embedded_table()), kSettings);
}

// The name is compared exactly, letter case included, and the first match wins. A missing header
// gives an empty string, just as an empty value would, so tests for "no headers" look at
// response.headers itself.
std::string header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

// The nonce values of the elements that open with `element` ("<style nonce=\"").
std::vector<std::string> nonces_in(std::string_view text, std::string_view element) {
  // Values are collected in document order, so index 0 belongs to the first matching element in
  // the page.
  std::vector<std::string> found;
  for (std::size_t at = text.find(element); at != std::string_view::npos;
       at = text.find(element, at)) {
    // Moves from the start of the match to the first character of the value. It also makes the
    // next search begin after this match; without it the loop would find the same element forever.
    at += element.size();
    const std::size_t end = text.find('"', at);
    const std::string nonce(text.substr(at, end - at));
    // Any character other than a decimal digit fails the test and prints the nonce, but the
    // collection goes on.
    EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos) << nonce;
    found.push_back(nonce);
  }
  return found;
}

TEST(AssetServer, FindsFilesThroughTheFallbacks) {
  const ApplicationContext context = fixture_context();
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/src/windows/splash/splash.html", "/src/windows/splash/splash.html"},
      {"/src/windows/splash/splash", "/src/windows/splash/splash.html"},        // + ".html"
      {"/src/windows/splash/splash.html/", "/src/windows/splash/splash.html"},  // one trailing "/"
      {"src/windows/splash/splash.html", "/src/windows/splash/splash.html"},    // no leading "/"
      {"/src/windows//splash/./splash.html", "/src/windows/splash/splash.html"},
      {"/src/windows/splash/splash.html?v=1#top", "/src/windows/splash/splash.html"},
      {"/assets/app%2DAb3_x-9Z.js", "/assets/app-Ab3_x-9Z.js"},  // percent-decoded
      {"/guide", "/guide/index.html"},                           // + "/index.html"
      {"/guide/", "/guide/index.html"},
      {"/about", "/about.html"},
  };
  for (const Case& c : cases) {
    const AssetResponse response = serve_asset(context, c.request);
    // The body is printed on failure because a 404 names the path that was looked up after
    // clean-up, which shows where a request went wrong.
    ASSERT_EQ(response.status, 200) << c.request << ": " << response.body;
    const EmbeddedFile* file = context.files.find(c.served);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(response.content_type, file->content_type) << c.request;
    // The splash page has its nonce placeholders replaced at each load, so its body differs from
    // the stored file and only its title is checked. The other files must come back byte for byte.
    // The comparison uses get_file because file->body is the compressed form.
    if (std::string_view(c.served) != "/src/windows/splash/splash.html") {
      EXPECT_EQ(response.body, *context.files.get_file(c.served)) << c.request;
    } else {
      EXPECT_NE(response.body.find("<title>Splash</title>"), std::string::npos) << c.request;
    }
  }
}

// A step is logged when it is reached, in the order name.html, name/index.html, root index.html.
// "/guide" is answered at the second step, so the line for the third must be absent. "/" runs
// through all three and still ends in 404, as the fixture has no root index.
TEST(AssetServer, LogsEachFallbackAtDebugLevel) {
  const ApplicationContext context = fixture_context();
  {
    // The inner block ends this capture before the second one is created, so the two never
    // overlap.
    log::Capture capture;
    EXPECT_EQ(serve_asset(context, "/guide").status, 200);
    EXPECT_TRUE(
        capture.contains(log::Level::Debug, "Asset `guide` not found; fallback to guide.html"));
    EXPECT_TRUE(capture.contains(log::Level::Debug,
                                 "Asset `guide` not found; fallback to guide/index.html"));
    EXPECT_FALSE(
        capture.contains(log::Level::Debug, "Asset `guide` not found; fallback to index.html"));
  }
  // An empty path becomes index.html before the first lookup. That is why the fallbacks read
  // index.html.html and index.html/index.html, and why the last one names index.html again.
  log::Capture capture;
  EXPECT_EQ(serve_asset(context, "/").status, 404);
  EXPECT_TRUE(capture.contains(log::Level::Debug,
                               "Asset `index.html` not found; fallback to index.html.html"));
  EXPECT_TRUE(capture.contains(log::Level::Debug,
                               "Asset `index.html` not found; fallback to index.html/index.html"));
  EXPECT_TRUE(
      capture.contains(log::Level::Debug, "Asset `index.html` not found; fallback to index.html"));
}

// The text shows the path as it was looked up: without the leading slash, percent-decoded, and as
// index.html when the request was empty. Letter case counts, so ASSETS does not find assets. The
// last row names a folder with no splash.html beside it and no index.html inside it.
TEST(AssetServer, AnswersMissingFilesWithTheNotFoundText) {
  const ApplicationContext context = fixture_context();
  const std::pair<const char*, const char*> cases[] = {
      {"/", "asset not found: index.html"},
      {"", "asset not found: index.html"},
      {"/ASSETS/app-Ab3_x-9Z.js", "asset not found: ASSETS/app-Ab3_x-9Z.js"},
      {"/assets/missing.js", "asset not found: assets/missing.js"},
      {"/assets/%FF.js", "asset not found: assets/\xEF\xBF\xBD.js"},  // invalid UTF-8 replaced
      {"/src/windows/splash", "asset not found: src/windows/splash"},
  };
  for (const auto& [request, text] : cases) {
    const AssetResponse response = serve_asset(context, request);
    EXPECT_EQ(response.status, 404) << request;
    EXPECT_EQ(response.content_type, "text/plain") << request;
    EXPECT_EQ(response.body, text) << request;
    EXPECT_TRUE(response.headers.empty()) << request;
  }
}

// Once the table has a root index, a path that fits nothing else is answered with that page and
// status 200, not with 404. The request for hello.txt shows that an exact match still comes first.
TEST(AssetServer, FallsBackToARootIndexWhenThereIsOne) {
  const ApplicationContext context = build_app_context(
      EmbeddedFiles(velkarune::testing::index_fixture_embedded_table()), kSettings);
  for (const char* request : {"/", "", "/nothing/here"}) {
    const AssetResponse response = serve_asset(context, request);
    EXPECT_EQ(response.status, 200) << request;
    EXPECT_EQ(response.body, "<!doctype html><p>root index</p>\n") << request;
  }
  EXPECT_EQ(serve_asset(context, "/hello.txt").body, "hello\n");
}

// The whole header is compared, which fixes the order of the directives and of the sources in
// them: both style nonces in document order after 'unsafe-inline', then the module hashes in table
// order after script-src 'self'.
TEST(AssetServer, PagesGetThePolicyWithFreshNoncesAndTheModuleHashes) {
  const ApplicationContext context = fixture_context();
  const auto table = velkarune::testing::fixture_embedded_table();
  // The fixture has two modules, and the policy lists the hash of each. A third module in the
  // fixture would have to be added here.
  const std::string hashes =
      std::string(table.script_hashes[0]) + " " + std::string(table.script_hashes[1]);

  std::vector<std::string> seen;
  for (int load = 0; load < 2; ++load) {
    const AssetResponse page = serve_asset(context, "/src/windows/splash/splash.html");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html");
    EXPECT_EQ(page.body.find(kNoncePlaceholder), std::string::npos);
    const auto in_page = nonces_in(page.body, R"(<style nonce=")");
    ASSERT_EQ(in_page.size(), 2u);
    // Each placeholder gets a value of its own, even within one page.
    EXPECT_NE(in_page[0], in_page[1]);
    const std::string expected =
        "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline' "
        "'nonce-" +
        in_page[0] + "' 'nonce-" + in_page[1] + "'; script-src 'self' " + hashes +
        "; connect-src 'self' http://api.example.test https://api.example.test "
        "http://ipc.velkarune.localhost; "
        "frame-src 'none'; frame-ancestors 'self'";
    EXPECT_EQ(header(page, "Content-Security-Policy"), expected);
    for (const auto& nonce : in_page) {
      // The largest such number, 18446744073709551615, has 20 digits.
      EXPECT_LE(nonce.size(), 20u);  // a decimal unsigned 64-bit number
      // Two nonces per load: seen[0] and seen[1] come from the first load, seen[2] and seen[3]
      // from the second.
      seen.push_back(nonce);
    }
  }
  // Two loads of the same page share no nonce.
  EXPECT_NE(seen[0], seen[2]);
  EXPECT_NE(seen[1], seen[3]);
  EXPECT_NE(seen[0], seen[3]);
}

// A nonce on a script element belongs in script-src, next to the hashes of the page's inline
// scripts, and must leave style-src as it is.
TEST(AssetServer, ScriptNoncesAndInlineHashesGoToScriptSrc) {
  const ApplicationContext context = fixture_context();
  const AssetResponse page = serve_asset(context, "/src/windows/inline/inline.html");
  ASSERT_EQ(page.status, 200);
  const auto nonces = nonces_in(page.body, R"(<script nonce=")");
  ASSERT_EQ(nonces.size(), 1u);
  const std::string policy = header(page, "Content-Security-Policy");
  // Cuts out the script-src directive alone, so that a nonce placed in another directive cannot
  // satisfy the checks. This relies on connect-src being the directive that follows it.
  const auto script_src = policy.substr(policy.find("script-src"),
                                        policy.find("; connect-src") - policy.find("script-src"));
  EXPECT_NE(script_src.find("'nonce-" + nonces[0] + "'"), std::string::npos) << policy;
  EXPECT_NE(script_src.find(velkarune::testing::sha256_source("window.inlineRan = true;")),
            std::string::npos);
  // The closing "; " matters: it shows that nothing was added after 'unsafe-inline'.
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'; "), std::string::npos) << policy;
}

TEST(AssetServer, OnlyPagesCarryAPolicy) {
  const ApplicationContext context = fixture_context();
  for (const char* request :
       {"/assets/app-Ab3_x-9Z.js", "/assets/app-Qw12Er34.css", "/assets/dot-Zz99Yy88.png"}) {
    const AssetResponse response = serve_asset(context, request);
    EXPECT_EQ(response.status, 200) << request;
    EXPECT_TRUE(response.headers.empty()) << request;
  }
  // A page without placeholders gets the plain policy plus the module hashes.
  const AssetResponse about = serve_asset(context, "/about");
  const auto table = velkarune::testing::fixture_embedded_table();
  std::string expected = kPolicy;
  // Inserting before "; connect-src" puts the hashes at the end of script-src, so "script-src
  // 'self'" becomes "script-src 'self' hash hash". No nonce source is expected, as this page has
  // no placeholder.
  expected.insert(expected.find("; connect-src"), " " + std::string(table.script_hashes[0]) + " " +
                                                      std::string(table.script_hashes[1]));
  EXPECT_EQ(header(about, "Content-Security-Policy"), expected);
}

// The configured origin has to reach two places, the page's content attribute and frame-src in the
// policy. If they differed, the page would try to frame an origin that its own policy blocks.
TEST(AssetServer, TheLoginPageLearnsTheCaptchaOriginItsPolicyNames) {
  const ApplicationContext context = build_app_context(EmbeddedFiles::built_in(), kSettings);
  const AssetResponse page = serve_asset(context, "/src/windows/login/login.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(
      page.body.find(R"(name="velkarune-captcha-origin" content="https://captcha.example.test")"),
      std::string::npos);
  EXPECT_EQ(page.body.find(kCaptchaOriginPlaceholder), std::string::npos);
  // Named as the frame's origin only: the provider's script runs in that frame.
  const std::string policy = header(page, "Content-Security-Policy");
  // The semicolon straight after the origin shows that it is the only source in frame-src.
  EXPECT_NE(policy.find("frame-src https://captcha.example.test;"), std::string::npos) << policy;
  // "frame-src " is 10 characters long, so the first mention of the origin must be the one inside
  // frame-src. A mention in an earlier directive, such as script-src, would be found first and
  // fail the check.
  EXPECT_EQ(policy.find("https://captcha.example.test"), policy.find("frame-src ") + 10) << policy;
  // The other pages of the same build name no CAPTCHA provider.
  const AssetResponse main_page = serve_asset(context, "/src/windows/main/main.html");
  ASSERT_EQ(main_page.status, 200);
  EXPECT_EQ(header(main_page, "Content-Security-Policy").find("captcha.example.test"),
            std::string::npos);
}

// The settings page learns at each load whether the desktop shows a tray now.
TEST(AssetServer, TheSettingsPageLearnsWhetherATrayHostShows) {
  // One context serves both loads, so the value has to come from the options passed with each
  // request and cannot be fixed when the context is built.
  const ApplicationContext context = build_app_context(EmbeddedFiles::built_in(), kSettings);
  for (const bool tray_host : {true, false}) {
    const AssetResponse page =
        serve_asset(context, "/src/windows/settings/settings.html", {.tray_host = tray_host});
    ASSERT_EQ(page.status, 200);
    // fmt writes a bool as the word true or false, so the page must hold exactly content="true" or
    // content="false".
    EXPECT_NE(page.body.find(fmt::format(R"(name="velkarune-tray-host" content="{}")", tray_host)),
              std::string::npos)
        << tray_host;
    EXPECT_EQ(page.body.find(kTrayHostPlaceholder), std::string::npos);
  }
}

// The path is in the table, but half a compressed stream does not decode. The answer is the same
// 404 text as for a path that is not there.
TEST(AssetServer, ADamagedBodyIsAnsweredAsMissing) {
  const auto table = velkarune::testing::fixture_embedded_table();
  EmbeddedFile damaged = table.files[0];
  damaged.body = damaged.body.substr(0, damaged.body.size() / 2);
  // The span points at the local `damaged`, which is declared before the context and so outlives
  // it.
  const ApplicationContext context = build_app_context(
      EmbeddedFiles(EmbeddedTable{std::span<const EmbeddedFile>(&damaged, 1), {}}), kSettings);
  const AssetResponse response = serve_asset(context, damaged.path);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "asset not found: " + std::string(damaged.path.substr(1)));
}

}  // namespace
}  // namespace velkarune::shell
