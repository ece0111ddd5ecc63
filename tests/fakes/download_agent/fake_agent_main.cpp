// A download agent that starts like aria2c but never serves RPC, for the faults a real agent cannot
// show. VELKARUNE_FAKE_AGENT_MODE picks the behaviour:
//   "mute": 60 numbered lines, odd ones on standard output and even ones on standard error, then
//           silence for a minute without a listener;
//   "quit": ends at once with exit code 3 and no output;
//   "deaf": as "mute", but SIGTERM only prints "ignored SIGTERM": only SIGKILL ends it.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main() {
  const char* mode = std::getenv("VELKARUNE_FAKE_AGENT_MODE");
  const std::string chosen = mode ? mode : "mute";
  if (chosen == "quit") return 3;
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
