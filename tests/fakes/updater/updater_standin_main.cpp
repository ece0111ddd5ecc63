// updater-standin: the fake release endpoint started by hand or from a script:
//   updater-standin <version> <artefact file> <signature file>
// publishes <version> for this platform with the artefact and the base64 of the signature file,
// then prints "port N" and serves until SIGINT or SIGTERM:
//   VELKARUNE_UPDATER_ENDPOINT=http://127.0.0.1:N/launcher/latest velkarune-launcher

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "fake_updater.h"
#include "updater/release_description.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <version> <artefact file> <signature file>\n", argv[0]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

  velkarune::testing::FakeUpdaterEndpoint endpoint;
  endpoint.set_artefact(read_file(argv[2]));
  endpoint.set_description(
      200, velkarune::testing::release_description(
               argv[1], endpoint.artefact_url(), velkarune::testing::to_base64(read_file(argv[3])),
               velkarune::updater::update_platform())
               .dump());
  std::printf("port %d\n", endpoint.port());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  endpoint.stop();
  return 0;
}
