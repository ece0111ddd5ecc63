// A download agent that starts like aria2c but never serves RPC, for the faults a real agent cannot
// show. VELKARUNE_FAKE_AGENT_MODE picks the behaviour:
//   "mute": 60 numbered lines, odd ones on standard output and even ones on standard error, then
//           silence for a minute without a listener;
//   "quit": ends at once with exit code 3 and no output;
//   "deaf": as "mute", but SIGTERM only prints "ignored SIGTERM": only SIGKILL ends it;
//   "squat": as "mute", while a child process of its own (not the agent) listens on the RPC port
//            it was given, as another program holding every port the launcher tries would; the
//            child ends with the agent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

// A listener on 127.0.0.1:<the --rpc-listen-port given> in a child that ends with this process.
void squat_on_the_rpc_port(int argc, char** argv) {
  constexpr std::string_view kPortOption = "--rpc-listen-port=";
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kPortOption)) port = std::atoi(arg.substr(kPortOption.size()).data());
  }
  if (port <= 0) return;
  const pid_t parent = ::getpid();
  if (::fork() != 0) return;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0)
    ::_exit(1);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv("VELKARUNE_FAKE_AGENT_MODE");
  const std::string chosen = mode ? mode : "mute";
  if (chosen == "quit") return 3;
  if (chosen == "squat") squat_on_the_rpc_port(argc, argv);
  if (chosen == "deaf")
    ::signal(SIGTERM, [](int) {
      constexpr char kLine[] = "ignored SIGTERM\n";
      (void)!::write(1, kLine, sizeof kLine - 1);
    });
  for (int i = 1; i <= 60; ++i) {
    std::FILE* stream = i % 2 ? stdout : stderr;
    std::fprintf(stream, "line %d\n", i);
    std::fflush(stream);
  }
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
