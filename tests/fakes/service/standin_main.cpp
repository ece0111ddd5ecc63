// service-standin: the fake service started by hand, so the launcher can run against it:
//   service-standin [--port N] [--country CODE] [--captcha-script FILE]...
// It prints the variables that point the launcher at it (service, geolocation, update endpoint, the
// CAPTCHA origin, which serves the launcher's CAPTCHA frame page and the provider's script, the
// diagnostics probe and the news links' base). Any sign-in succeeds and the tokens it issues stay
// valid; the geolocation endpoint answers CODE ("US" unless given; "RU" shows the proxy-first
// behaviour); the update endpoint offers no release; the CAPTCHA script is the test stub, whose
// "verify" button hands over a token (FILE in its place: a hostile provider's script, for one);
// three news items, the featured game's realm, an online count and a changelog of two releases
// answer. Ends on SIGINT or SIGTERM.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_service.h"
#include "support/stop_signals.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string country = "US";
  std::vector<std::string> captcha_scripts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--country") == 0 && i + 1 < argc) {
      country = argv[++i];
    } else if (std::strcmp(argv[i], "--captcha-script") == 0 && i + 1 < argc) {
      captcha_scripts.push_back(argv[++i]);  // in place of the stub, each after the one before
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--country CODE] [--captcha-script FILE]\n",
                   argv[0]);
      return 2;
    }
  }
  const velkarune::testing::StopSignals stop_signals;  // before the server's threads start

  velkarune::testing::FakeService service(port);
  service.set_default_country(country);
  // Something to look at: news in every language, the featured game's realm and an online count.
  const auto text = [](const char* value) {
    nlohmann::json entries = nlohmann::json::array();
    for (int locale : {0, 1, 3, 4, 7}) entries.push_back({{"Locale", locale}, {"Value", value}});
    return entries;
  };
  const auto now = static_cast<long long>(std::time(nullptr));
  service.set_result(
      "GetLauncherLastNews",
      {{"News",
        {{{"ID", 3},
          {"Date", now - 3600},
          {"Title", text("The stand-in's season opens")},
          {"Content", text("<p>Realms, events and a <b>new raid</b>. Read the "
                           "<a href=\"https://www.velkarune.example/en/news/3\">notes</a>.</p>")}},
         {{"ID", 2},
          {"Date", now - 86400},
          {"Title", text("Maintenance on Tuesday")},
          {"Content", text("<p>The realms restart at 06:00 for about an hour.</p>")}},
         {{"ID", 1},
          {"Date", now - 3 * 86400},
          {"Title", text("Welcome to the launcher")},
          {"Content", text("<p>Sign in, pick a game and play.</p>")}}}}});
  // The realm reports at each call, as a live one does: a Lastupdate that ages turns it offline.
  service.set_result_maker("GetAllRealmsInfo", [] {
    const auto reported = static_cast<long long>(std::time(nullptr));
    return nlohmann::json{{"Realms", {{{"ID", 14}, {"Online", 1234}, {"Lastupdate", reported}}}}};
  });
  service.set_result("GetTotalOnlinePlayerCount", {{"OnlinePlayers", 1234}});
  // Two releases with an entry of each kind, the newer one current.
  service.set_result(
      "GetLauncherChangelog",
      {{"versions",
        {{{"version", "2.0.1"},
          {"date", "2026-11-02"},
          {"is_current", 1},
          {"entries",
           {{{"type", "feature"}, {"text", "Settings window with five tabs"}},
            {{"type", "fix"}, {"text", "Downloads resume after a restart"}}}}},
         {{"version", "2.0.0"},
          {"date", "2026-09-14"},
          {"is_current", 0},
          {"entries",
           {{{"type", "improvement"}, {"text", "Faster start"}},
            {{"type", "breaking"}, {"text", "Settings from 1.x are imported once"}}}}}}}});
  const auto read_file = [](const std::string& path) {
    std::ifstream in{path};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  if (captcha_scripts.empty()) captcha_scripts.push_back(VELKARUNE_CAPTCHA_STUB);
  std::string captcha_script;
  for (const std::string& file : captcha_scripts) captcha_script += read_file(file) + "\n";
  service.set_captcha_script(captcha_script);
  service.set_captcha_frame(read_file(VELKARUNE_CAPTCHA_FRAME));
  std::printf("service stand-in listening on %s\n", service.base_url().c_str());
  // Every service address the launcher has points here, so nothing it asks leaves the machine.
  const std::string base = service.base_url();
  std::printf(
      "  VELKARUNE_API_URL=%s VELKARUNE_GEO_URL=%s VELKARUNE_UPDATER_ENDPOINT=%s/launcher/latest "
      "VELKARUNE_CAPTCHA_ORIGIN=%s VELKARUNE_DIAGNOSTICS_PROBE_URL=%s/ "
      "VELKARUNE_NEWS_BASE_URL=%s\n",
      service.rpc_url().c_str(), base.c_str(), base.c_str(), base.c_str(), base.c_str(),
      base.c_str());
  std::fflush(stdout);

  stop_signals.wait();
  service.stop();
  return 0;
}
