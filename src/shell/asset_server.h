#pragma once
// Answers the web views' requests under the app scheme from the embedded files: the path rules and
// fallbacks, the content type, and for pages the Content-Security-Policy header with fresh nonces.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkarune::shell {

struct ApplicationContext;

struct AssetResponse {
  int status = 200;  // 200, or 404 with the text/plain body "asset not found: <path>"
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // "Content-Security-Policy" for pages
};

// The attribute value that pages put on their inline <style> (and <script>) elements; each
// occurrence is replaced by its own fresh nonce when the page is served.
inline constexpr std::string_view kNoncePlaceholder = "__VELKARUNE_NONCE__";

// Written into a page in place of the CAPTCHA provider's origin, the one its policy names.
inline constexpr std::string_view kCaptchaOriginPlaceholder = "__VELKARUNE_CAPTCHA_ORIGIN__";

// Written into a page in place of "true" or "false": whether the desktop shows a tray now, so that
// a page names "to the tray" as what it does on this desktop.
inline constexpr std::string_view kTrayHostPlaceholder = "__VELKARUNE_TRAY_HOST__";

// What the page server writes into a page at the time it is served.
struct PageValues {
  bool tray_host = true;
};

// path: the request URI's path ("/src/windows/splash/splash.html"); a query or fragment is ignored.
AssetResponse serve_asset(const ApplicationContext& context, std::string_view path,
                          const PageValues& values = {});

}  // namespace velkarune::shell
