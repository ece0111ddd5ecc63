/*
 * Checks the fixed description of the application that build_app_context assembles: windows,
 * identity, page policies, updater, permissions and icon. Called without arguments it takes its
 * settings from the environment, while the form with embedded files and a Config uses the values
 * passed in. Policies and updater data are derived from that Config, so one host name shows up in
 * several results. The environment test therefore sets its variables through ScopedEnv, in nested
 * scopes, before it builds the context.
 */
#include "shell/app_context.h"

#include <stdlib.h>

#include <openssl/evp.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "application_context.h"
#include "support/scoped_env.h"

namespace velkarune::shell {
namespace {

// Windows are compared by position, so reordering the definitions fails the test even if their
// contents stay the same.
TEST(AppContext, DefinesTheFiveWindowsInOrder) {
  const ApplicationContext context = build_app_context();
  const Rgba splash_background{0x0b, 0x0f, 0x1a, 0xff};
  const Rgba child_background{0x0f, 0x19, 0x27, 0xff};  // as when the back end creates them later
  // The three booleans are positional: {true, false, false} for the splash means visible at start,
  // not minimizable, and shown in the taskbar. The child windows start hidden.
  struct Expected {
    const char* label;
    const char* title;
    LogicalSize size;
    std::optional<LogicalSize> min_size;
    bool visible, minimizable, skip_taskbar;
    std::optional<Rgba> background;
  } expected[] = {
      {"splash",
       "Velkarune Launcher",
       {440, 320},
       std::nullopt,
       true,
       false,
       false,
       splash_background},
      {"login",
       "Velkarune Launcher",
       {720, 620},
       LogicalSize{720, 620},
       false,
       true,
       false,
       child_background},
      {"locate",
       "Locate game",
       {840, 600},
       LogicalSize{840, 600},
       false,
       true,
       true,
       child_background},
      {"install",
       "Install game",
       {840, 600},
       LogicalSize{840, 600},
       false,
       true,
       true,
       child_background},
      {"settings",
       "Settings",
       {900, 600},
       LogicalSize{900, 600},
       false,
       true,
       true,
       child_background},
  };
  // Must stop the test on a mismatch, because the loop indexes context.windows by the length of
  // the expected table.
  ASSERT_EQ(context.windows.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const WindowDefinition& w = context.windows[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.label);
    EXPECT_EQ(w.label, e.label);
    // The page path follows from the label, which appears as both folder and file name: "login"
    // gives src/windows/login/login.html.
    EXPECT_EQ(w.page, std::string("src/windows/") + e.label + "/" + e.label + ".html");
    EXPECT_EQ(w.title, e.title);
    EXPECT_EQ(w.size, e.size);
    EXPECT_EQ(w.min_size, e.min_size);
    EXPECT_EQ(w.visible, e.visible);
    EXPECT_EQ(w.minimizable, e.minimizable);
    EXPECT_EQ(w.skip_taskbar, e.skip_taskbar);
    EXPECT_EQ(w.background, e.background);
    // Shared by all five.
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.maximizable);
    EXPECT_TRUE(w.closable);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.shadow);
    EXPECT_TRUE(w.center);
    EXPECT_TRUE(w.focus);
    // Comparing addresses shows that window() points into context.windows and makes no copy, so
    // the pointer is good only while the context lives.
    EXPECT_EQ(context.window(e.label), &w);
  }
  // "main" has permissions and a page policy but no definition in this list, and an unknown label
  // gives null.
  EXPECT_EQ(context.window("main"), nullptr);
}

TEST(AppContext, IdentityAndPackage) {
  const ApplicationContext context = build_app_context();
  EXPECT_EQ(context.identity.product_name, "Velkarune Launcher");
  EXPECT_EQ(context.identity.executable_name, "VelkaruneLauncher");
  // The version stands in both the identity and the package data, and the two must be raised
  // together.
  EXPECT_EQ(context.identity.version, "2.0.1");
  EXPECT_EQ(context.identity.identifier, "com.velkarune.launcher");
  EXPECT_EQ(context.package.name, "Velkarune Launcher");
  EXPECT_EQ(context.package.version, "2.0.1");
  EXPECT_EQ(context.package.authors, "Velkarune");
  EXPECT_EQ(context.package.description, "Velkarune Launcher");
  EXPECT_EQ(context.package.package_name, "velkarune-launcher");
  EXPECT_FALSE(context.files.list_files().empty());
}

// Passing an explicit Config and an empty file table keeps the expected texts independent of the
// environment and of the embedded pages.
TEST(AppContext, PolicyAndUpdaterFollowTheBuildValues) {
  Config config = Config::built_in();
  config.api_host = "api.example.test:8443";
  config.captcha_origin = "https://captcha.example.test";
  config.updater_pubkey = "cHVia2V5";
  config.updater_endpoint = "https://api.example.test:8443/launcher/latest";
  const ApplicationContext context = build_app_context(EmbeddedFiles(EmbeddedTable{}), config);
  // The CAPTCHA origin is the login page's alone, and only as the origin of a frame: the
  // provider's script never runs in the page. No page may be framed by another origin.
  EXPECT_EQ(
      context.login_security_policy,
      "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; connect-src 'self' http://api.example.test:8443 "
      "https://api.example.test:8443 http://ipc.velkarune.localhost; "
      "frame-src https://captcha.example.test; frame-ancestors 'self'");
  EXPECT_EQ(
      context.security_policy,
      "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; connect-src 'self' http://api.example.test:8443 "
      "https://api.example.test:8443 http://ipc.velkarune.localhost; "
      "frame-src 'none'; frame-ancestors 'self'");
  // "main" is included although it has no window definition: the policy is chosen by page path,
  // not by the list of windows.
  for (const char* label : {"splash", "main", "settings", "install", "locate"}) {
    const std::string page = fmt::format("src/windows/{0}/{0}.html", label);
    // Addresses are compared because policy_of returns a reference to one of the context's two
    // policies. A leading slash makes no difference to the choice.
    EXPECT_EQ(&context.policy_of(page), &context.security_policy) << page;
    EXPECT_EQ(&context.policy_of("/" + page), &context.security_policy) << page;
  }
  EXPECT_EQ(&context.policy_of("src/windows/login/login.html"), &context.login_security_policy);
  EXPECT_EQ(&context.policy_of("/src/windows/login/login.html"), &context.login_security_policy);
  EXPECT_EQ(context.updater.endpoints,
            std::vector<std::string>{"https://api.example.test:8443/launcher/latest"});
  EXPECT_EQ(context.updater.pubkey, "cHVia2V5");
  EXPECT_EQ(context.updater.install_mode, "quiet");
}

using testing::ScopedEnv;

// Later variables are added while earlier ones stay set, so each step shows which one wins.
TEST(AppContext, SettingsComeFromTheEnvironment) {
  {
    // The API host follows the API address unless it is set itself.
    ScopedEnv url("VELKARUNE_API_URL", "http://user@127.0.0.1:4567/rpc?x=1");
    EXPECT_EQ(Config::from_environment().api_host, "127.0.0.1:4567");
    ScopedEnv host("VELKARUNE_API_HOST", "api.other.test");
    ScopedEnv captcha("VELKARUNE_CAPTCHA_ORIGIN", "http://127.0.0.1:4568");
    ScopedEnv key("VELKARUNE_UPDATER_PUBKEY", "b3RoZXI=");
    // The explicit host now overrides the one taken from the address, and the updater endpoint is
    // built from it.
    const ApplicationContext context = build_app_context();
    EXPECT_EQ(context.updater.endpoints.at(0), "https://api.other.test/launcher/latest");
    EXPECT_EQ(context.updater.pubkey, "b3RoZXI=");
    EXPECT_NE(context.security_policy.find("http://api.other.test https://api.other.test"),
              std::string::npos);
    EXPECT_NE(context.login_security_policy.find("frame-src http://127.0.0.1:4568"),
              std::string::npos);
    // The general policy must stay free of the CAPTCHA origin, which belongs to the login page.
    EXPECT_EQ(context.security_policy.find("127.0.0.1:4568"), std::string::npos);
    // A full endpoint address replaces the one derived from the host.
    ScopedEnv endpoint("VELKARUNE_UPDATER_ENDPOINT", "http://127.0.0.1:9/launcher/latest");
    EXPECT_EQ(build_app_context().updater.endpoints,
              std::vector<std::string>{"http://127.0.0.1:9/launcher/latest"});
  }
  // The scope above has ended, so its variables no longer apply; with both sources cleared the
  // built-in host is used.
  ScopedEnv cleared_url("VELKARUNE_API_URL", "");
  ScopedEnv cleared_host("VELKARUNE_API_HOST", "");
  EXPECT_EQ(Config::from_environment().api_host, "api.velkarune.com");
}

TEST(AppContext, TheBuiltInUpdaterKeyIsATwoLineMinisignKeyFile) {
  const std::string key = Config::built_in().updater_pubkey;
  // The exact size also guards the decoding below: 152 base64 characters give at most 152 / 4 * 3
  // = 114 bytes, which fits the buffer.
  ASSERT_EQ(key.size(), 152u);
  unsigned char decoded[152];
  const int length = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(key.data()),
                                     static_cast<int>(key.size()));
  ASSERT_GT(length, 0);
  std::string text(reinterpret_cast<char*>(decoded), static_cast<std::size_t>(length));
  // If there were no newline, npos + 1 wraps to 0 and the text becomes empty, which the check for
  // the first newline then catches.
  text.resize(text.find_last_of('\n') + 1);  // base64 padding decodes to trailing zeros
  const std::size_t first = text.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key: "));
  // The 2 leaves out both newlines. With 114 characters and the first newline at index 56, the key
  // line is 114 - 56 - 2 = 56 long.
  const std::string key_line = text.substr(first + 1, text.size() - first - 2);
  EXPECT_EQ(key_line.size(), 56u);  // base64 of "Ed", the 8-byte key id and the 32-byte key
  // The bytes of "Ed" always encode to a text that begins with "RW".
  EXPECT_TRUE(key_line.starts_with("RW"));
}

// Every operation carries the same single grant, so no window has more rights than another.
TEST(AppContext, PermissionTableGrantsTheChosenOperationsToTheSixWindows) {
  const ApplicationContext context = build_app_context();
  const PermissionTable& table = context.permissions;
  // An exact count makes any added or dropped operation a deliberate change of this number.
  EXPECT_EQ(table.allowed.size(), 125u);
  EXPECT_TRUE(table.denied.empty());
  const CommandGrant grant{true, {"install", "locate", "login", "main", "settings", "splash"}, {}};
  for (const auto& [operation, grants] : table.allowed) {
    EXPECT_TRUE(operation.starts_with("plugin:")) << operation;
    EXPECT_EQ(grants, std::vector<CommandGrant>{grant}) << operation;
  }
  // A sample of the allowed operations, named one by one so that swapping one for another cannot
  // hide behind an unchanged count.
  for (const char* granted :
       {"plugin:window|close", "plugin:window|minimize", "plugin:window|toggle_maximize",
        "plugin:window|is_maximized", "plugin:window|start_dragging", "plugin:process|restart",
        "plugin:dialog|open", "plugin:dialog|save", "plugin:shell|open",
        "plugin:path|resolve_directory", "plugin:path|join", "plugin:path|basename",
        "plugin:app|version", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:updater|check", "plugin:updater|download_and_install"}) {
    EXPECT_TRUE(table.allowed.contains(granted)) << granted;
  }
  // Neighbours of granted operations that must stay out, such as shell|execute beside shell|open.
  // get_session has no "plugin:" prefix, and names of that form do not belong in this table.
  for (const char* refused :
       {"plugin:window|show", "plugin:window|hide", "plugin:window|set_size",
        "plugin:window|create", "plugin:process|exit", "plugin:dialog|message",
        "plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill", "plugin:app|app_hide",
        "plugin:app|default_window_icon", "get_session"}) {
    EXPECT_FALSE(table.allowed.contains(refused)) << refused;
  }
}

TEST(AppContext, DefaultIconIsRawRgbaOf256Square) {
  const WindowIcon icon = build_app_context().default_icon;
  ASSERT_EQ(icon.width, 256);
  ASSERT_EQ(icon.height, 256);
  // Four bytes for each pixel: 256 * 256 * 4 = 262144.
  ASSERT_EQ(icon.rgba.size(), 262144u);
  auto alpha = [&](int x, int y) {
    // Rows are stored one after another, and alpha is the fourth byte of a pixel. For (128, 3) the
    // index is (3 * 256 + 128) * 4 + 3 = 3587.
    return icon.rgba[(static_cast<std::size_t>(y) * 256 + x) * 4 + 3];
  };
  EXPECT_EQ(alpha(0, 0), 0);  // rounded corners are transparent
  EXPECT_EQ(alpha(128, 128), 255);
  // Column 128 is far from the corners, so transparency here shows an empty margin at the top; by
  // row 20 the drawing is opaque.
  EXPECT_EQ(alpha(128, 3), 0);
  EXPECT_EQ(alpha(128, 20), 255);
}

}  // namespace
}  // namespace velkarune::shell
