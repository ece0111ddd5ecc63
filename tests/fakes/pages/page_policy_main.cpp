// page-policy <page path>: the Content-Security-Policy header the launcher's page server answers
// for that page (settings from the environment, as the launcher reads them), without the nonce
// sources, which belong to one serving of the page; the page tests add their own. page-policy
// --test-pages: the policy the launcher serves its test pages under.
#include <cstdio>
#include <string>
#include <string_view>

#include "application_context.h"
#include "shell/app_context.h"
#include "shell/asset_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s /src/windows/<label>/<label>.html | --test-pages\n", argv[0]);
    return 2;
  }
  const velkarune::shell::ApplicationContext context = velkarune::build_app_context();
  if (std::string_view(argv[1]) == "--test-pages") {
    std::printf("%s\n", context.security_policy.c_str());
    return 0;
  }
  const velkarune::shell::AssetResponse page = velkarune::shell::serve_asset(context, argv[1]);
  for (const auto& [name, value] : page.headers) {
    if (name != "Content-Security-Policy") continue;
    std::string policy = value;
    std::string::size_type at;
    while ((at = policy.find(" 'nonce-")) != std::string::npos) {
      policy.erase(at, policy.find('\'', at + 8) + 1 - at);
    }
    std::printf("%s\n", policy.c_str());
    return 0;
  }
  std::fprintf(stderr, "%s: no page policy for %s (status %d)\n", argv[0], argv[1], page.status);
  return 1;
}
