#pragma once
// The app scheme: every page and file of the front end is requested as
//   velkarune://localhost/<path among the embedded files>
// for example "velkarune://localhost/src/windows/main/main.html". The scheme is registered as
// secure and CORS-enabled, so pages get a secure context and module scripts load under it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/asset_server.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velkarune::shell {

inline constexpr std::string_view kAppScheme = "velkarune";
inline constexpr std::string_view kAppOrigin = "velkarune://localhost";
// The bridge's two requests (bridge_script.cpp, gtk_shell.cpp): a page POSTs its calls to the
// first and holds one POST to the second open, answered with the deliveries waiting for it.
inline constexpr std::string_view kBridgeCallPath = "/__bridge__/call";
inline constexpr std::string_view kBridgeWaitPath = "/__bridge__/wait";

// The address of an embedded page: the origin, "/" and the page's path.
std::string app_url(std::string_view page);
// True for an address of the app origin (scheme and host), whatever its path.
bool is_app_url(std::string_view url);

// Answers one request path ("/src/windows/main/main.html"); the asset server in the launcher.
using AssetServe = std::function<AssetResponse(std::string_view path)>;

// Serves the test pages of tests/e2e/shell-pages from a folder, under paths that begin with
// "/__test__/", with the given policy header; test builds only.
struct TestPages {
  std::string folder;
  std::string policy;
};

// The folder named by the environment variable VELKARUNE_TEST_PAGES; none when it is unset or the
// build leaves the test hooks out (a release build).
std::optional<TestPages> test_pages_from_environment(std::string policy);

// Takes a request to one of the bridge's paths; it answers the request itself, then or later.
using BridgeRequests = std::function<void(WebKitURISchemeRequest* request, std::string_view path)>;

// Registers the scheme on the context; the bridge's paths go to bridge, every other request is
// answered by serve (and first by the test pages when given).
void register_app_scheme(WebKitWebContext* context, AssetServe serve,
                         std::optional<TestPages> test_pages, BridgeRequests bridge);

// Answers a request of the scheme with the response.
void answer_request(WebKitURISchemeRequest* request, const AssetResponse& response);

}  // namespace velkarune::shell
