/*
 * Hands web addresses to the desktop's default handler and refuses every other scheme before
 * anything is launched or logged.
 */
#include "shell/external_links.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gio/gio.h>

#include "build_values.h"

namespace velkarune::shell {

bool is_web_address(std::string_view url) {
  // The view may lack a terminating null, which the C function needs, hence the temporary string.
  g_autofree char* scheme = g_uri_parse_scheme(std::string(url).c_str());
  // Text with no scheme, such as example.com/a, ends here.
  if (!scheme) return false;
  std::string_view s(scheme);
  return g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0
             ? !s.empty()
             : false;
}

ShellResult open_external_url(std::string_view url) {
  if (!is_web_address(url))
    return Failure{fmt::format("refused to open {}: only http and https addresses open", url)};
#if VELKARUNE_TEST_HOOKS
  if (const char* log_file = std::getenv("VELKARUNE_TEST_OPEN_LOG"); log_file && *log_file) {
    std::ofstream(log_file, std::ios::app) << url << '\n';
    return {};
  }
#endif
  GError* error = nullptr;
  std::string text(url);
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    // The message is copied first because clearing the error frees it.
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return Failure{fmt::format("failed to open {}: {}", url, message)};
  }
  return {};
}

}  // namespace velkarune::shell
