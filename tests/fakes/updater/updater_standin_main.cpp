// updater-standin: the fake release endpoint started by hand or from a script:
//   updater-standin
//   updater-standin [--published-after <checks>] <version> <artefact file> <signature file>
// Without arguments nothing is published: every check answers 204. Otherwise it publishes
// <version> for this platform with the artefact and the base64 of the signature file, found from
// the check after the first <checks> ones (0 unless given). The launcher takes the release only
// when the signature's trusted comment names that version and its platform, as
// `scripts/sign-release <secret key> <artefact file> <version>` signs it. Prints "port N" and
// serves until SIGINT or SIGTERM:
//   VELKARUNE_UPDATER_ENDPOINT=http://127.0.0.1:N/launcher/latest velkarune-launcher

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fake_updater.h"
#include "support/stop_signals.h"
#include "updater/release_description.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  int unpublished_checks = 0;
  int first = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--published-after") {
    unpublished_checks = std::atoi(argv[2]);
    first = 3;
  }
  const int given = argc - first;
  if (given != 0 && given != 3) {
    std::fprintf(stderr,
                 "usage: %s [[--published-after <checks>] <version> <artefact file> <signature "
                 "file>]\n",
                 argv[0]);
    return 2;
  }
  const velkarune::testing::StopSignals stop_signals;  // before the server's threads start

  velkarune::testing::FakeUpdaterEndpoint endpoint;
  if (given == 3) {
    const char* version = argv[first];
    endpoint.set_artefact(read_file(argv[first + 1]));
    endpoint.set_description(200, velkarune::testing::release_description(
                                      version, endpoint.artefact_url(),
                                      velkarune::testing::to_base64(read_file(argv[first + 2])),
                                      velkarune::updater::update_platform())
                                      .dump());
    endpoint.publish_after_checks(unpublished_checks);
  }
  std::printf("port %d\n", endpoint.port());
  std::fflush(stdout);

  stop_signals.wait();
  endpoint.stop();
  return 0;
}
