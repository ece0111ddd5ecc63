// service-standin: the fake service started by hand, so the launcher can run against it:
//   service-standin [--port N] [--country CODE]
// It prints the variables that point the launcher at it (service, geolocation, update endpoint and
// the CAPTCHA provider's origin). Any sign-in succeeds and the tokens it issues stay valid; the
// geolocation endpoint answers CODE ("US" unless given; "RU" shows the proxy-first behaviour); the
// update endpoint offers no release; the CAPTCHA script is the test stub, whose "verify" button
// hands over a token.
// Ends on SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_service.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string country = "US";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--country") == 0 && i + 1 < argc) {
      country = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--country CODE]\n", argv[0]);
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

  velkarune::testing::FakeService service(port);
  service.set_default_country(country);
  if (std::ifstream stub{VELKARUNE_CAPTCHA_STUB}) {
    std::ostringstream script;
    script << stub.rdbuf();
    service.set_captcha_script(script.str());
  }
  std::printf("service stand-in listening on %s\n", service.base_url().c_str());
  std::printf(
      "  VELKARUNE_API_URL=%s VELKARUNE_GEO_URL=%s VELKARUNE_UPDATER_ENDPOINT=%s/launcher/latest "
      "VELKARUNE_CAPTCHA_ORIGIN=%s\n",
      service.rpc_url().c_str(), service.base_url().c_str(), service.base_url().c_str(), service.base_url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  service.stop();
  return 0;
}
