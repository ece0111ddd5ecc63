// Starts logging as the launcher does, writes a few known events and exits after the writer has
// caught up. The integration tests read its console and its log file.
#include "core/logging.h"

int main() {
  namespace log = velkarune::log;
  constexpr std::string_view kTarget = "velkarune_launcher_lib::probe";
  log::init_from_environment();
  log::info(kTarget, "probe: info line", {log::field("n", 1)});
  log::debug(kTarget, "probe: debug line");
  log::info(kTarget, "probe: outside text\n2025-01-01T00:00:00.000000Z ERROR forged: \x1b[31mred",
            {log::field("value", "a\rb")});
  log::flush();
  return 0;
}
