/*
 * Answers the page and file requests that WebKit makes under the app scheme. Registration ties one
 * heap-held set of callbacks to the web context, and WebKit passes it back with each request. A
 * request outside the app origin is refused, a bridge path goes to the bridge, and the rest get a
 * test page or an embedded file, sent through one shared reply routine.
 */
#include "shell/scheme.h"
#include "shell/scheme_internal.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "build_values.h"
#include "core/logging.h"

namespace velkarune::shell {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::shell::scheme";
constexpr std::string_view kTestPrefix = "/__test__/";

// Lives as long as the registration. The serve and bridge functions are called without an
// emptiness check, so both must be set.
struct SchemeData {
  AssetServe serve;
  std::optional<TestPages> test_pages;
  BridgeRequests bridge;
};

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "Error";
  }
}

// Suffixes are compared with case, so "A.PNG" becomes application/octet-stream. "data.json" does
// not end in ".js" and so reaches its own line.
std::string content_type_of(std::string_view path) {
  auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

void answer_request(WebKitURISchemeRequest* request, const AssetResponse& response) {
  // Copies the body, so the response may be gone before WebKit has read the stream.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status),
                                        reason_phrase(response.status));
  if (!response.content_type.empty())
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Replace, not append: a Content-Type among the response's own headers gives way to this one,
  // leaving a single value.
  if (!response.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  // Drops only the references made here; the request, the reply and the stream hold their own for
  // as long as they need them.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

namespace {

void handle_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* data = static_cast<SchemeData*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_url(uri)) {
    answer_request(request, {403, "text/plain", "forbidden", {}});
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A null or empty path is served as "/".
  std::string path = raw_path && *raw_path ? raw_path : "/";
  // Tested before the test pages and embedded files, so neither can take over a bridge path. No
  // answer is sent here, since the bridge finishes the request.
  if (path == kBridgeCallPath || path == kBridgeWaitPath) {
    data->bridge(request, path);
    return;
  }
  // A path outside the test prefix yields none and falls through to the embedded files; a missing
  // test page is already a 404 and stops here.
  if (data->test_pages) {
    if (auto page = serve_test_page(*data->test_pages, path)) {
      answer_request(request, *page);
      return;
    }
  }
  answer_request(request, data->serve(path));
}

}  // namespace

std::string app_url(std::string_view page) {
  std::string url(kAppOrigin);
  // "src/a.html" and "/src/a.html" give the same address.
  if (!page.starts_with('/')) url += '/';
  url.append(page);
  return url;
}

bool is_app_url(std::string_view url) {
  std::string prefix = std::string(kAppOrigin) + "/";
  return url.starts_with(prefix) || url == kAppOrigin;
}

// Without a "#", find gives npos and substr returns the whole address. The result is a view into
// the argument, which must outlive it.
std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

std::optional<TestPages> test_pages_from_environment(std::string policy) {
#if VELKARUNE_TEST_HOOKS
  const char* folder = std::getenv("VELKARUNE_TEST_PAGES");
  // A variable set to an empty string counts as unset.
  if (!folder || !*folder) return std::nullopt;
  log::warn(kTarget, "serving test pages", {log::field("folder", folder)});
  return TestPages{folder, std::move(policy)};
#else
  (void)policy;
  return std::nullopt;
#endif
}

std::optional<AssetResponse> serve_test_page(const TestPages& pages, std::string_view path) {
  if (!path.starts_with(kTestPrefix)) return std::nullopt;
  std::string_view name = path.substr(kTestPrefix.size());
  // Flat folder of plain names: nothing that could climb out of it.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find("..") != std::string_view::npos) {
    // A 404 rather than none, so a refused name does not go on to the embedded files.
    // "/__test__/a/b.html" leaves "a/b.html" and ends here; so does "a..b.html", since any double
    // dot is refused.
    return AssetResponse{404, "text/plain", "asset not found: " + std::string(path), {}};
  }
  std::ifstream in(pages.folder + "/" + std::string(name), std::ios::binary);
  if (!in) return AssetResponse{404, "text/plain", "asset not found: " + std::string(path), {}};
  std::ostringstream body;
  body << in.rdbuf();
  AssetResponse response{200, content_type_of(name), body.str(), {}};
  // Only HTML pages carry the policy header; scripts, styles and images go out without it.
  if (name.ends_with(".html"))
    response.headers.emplace_back("Content-Security-Policy", pages.policy);
  return response;
}

void register_app_scheme(WebKitWebContext* context, AssetServe serve,
                         std::optional<TestPages> test_pages, BridgeRequests bridge) {
  // WebKit owns this from the registration on and frees it through the destroy callback below, so
  // nothing here may delete it.
  auto* data = new SchemeData{std::move(serve), std::move(test_pages), std::move(bridge)};
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), handle_request, data,
      +[](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Pages of other schemes can neither show nor frame the launcher's pages.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
}

}  // namespace velkarune::shell
