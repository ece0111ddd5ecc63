#pragma once
// The launcher's fixed description of itself: identity, the windows created at start, the
// content-security policy of its pages, the updater settings, the framework operations the pages
// may call, the embedded front-end files and the default window icon. Built once at start-up and
// read-only afterwards.
//
// The application fills it in (application_context.h); the shell only reads it.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_files.h"
#include "shell/shell.h"
#include "updater/settings.h"

namespace velkarune::shell {

struct Identity {
  std::string product_name;     // "Velkarune Launcher"
  std::string executable_name;  // "VelkaruneLauncher"
  std::string version;          // "2.0.1"
  std::string identifier;       // "com.velkarune.launcher"
};

struct PackageInfo {
  std::string name;  // "Velkarune Launcher": the answer of "plugin:app|name"
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;  // "velkarune-launcher"
};

// Raw pixels, 4 bytes a pixel (red, green, blue, alpha), row by row; no decoding at start-up.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
  bool empty() const { return rgba.empty(); }
};

// One grant of a framework operation: pages of the embedded files (local) in these windows.
struct CommandGrant {
  bool local = true;
  std::vector<std::string> windows;   // exact labels, no wildcards
  std::vector<std::string> webviews;  // none
  bool operator==(const CommandGrant&) const = default;
};

// Framework operations ("plugin:<area>|<operation>") the pages may call. The launcher's own
// commands are not in it: every window may call them.
struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;  // empty
};

// The origin named in connect-src for the pages' command calls. They travel over the app scheme
// itself, which 'self' admits; the source is kept so the directive has its listed form.
inline constexpr std::string_view kIpcOrigin = "http://ipc.velkarune.localhost";

struct ApplicationContext {
  Identity identity;
  PackageInfo package;
  std::vector<WindowDefinition> windows;  // the start windows (windows/definitions.h)
  std::string security_policy;            // of every page but login: directives, "; " between them
  std::string login_security_policy;      // the same with the CAPTCHA provider's origin
  std::string captcha_origin;             // the page server writes it into pages that ask for it
  updater::UpdaterSettings updater;
  PermissionTable permissions;
  EmbeddedFiles files{EmbeddedTable{}};
  WindowIcon default_icon;  // 256 x 256
  // Development only: the front end's dev server and output folder.
  std::string dev_url = "http://localhost:1420/";
  std::string frontend_dist = "../dist";

  // The policy of a page by its path ("src/windows/login/login.html", with or without "/").
  const std::string& policy_of(std::string_view page) const;

  // The definition of a configured window, null for others ("main" has none).
  const WindowDefinition* window(std::string_view label) const;
};

// The login page: the only one whose policy names the CAPTCHA provider.
inline constexpr std::string_view kLoginPage = "src/windows/login/login.html";

// The launcher's own icon: 256 x 256 RGBA, generated at build time by tools/embed/make_icon.py.
WindowIcon default_window_icon();

}  // namespace velkarune::shell
