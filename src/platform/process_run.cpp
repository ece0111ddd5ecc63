/*
 * Starts a child through spawn_process, waits for that very child and records how it ended;
 * exit_status_text puts the result into words.
 */
#include "platform/process_run.h"

#include <cerrno>

#include <sys/wait.h>

#include <fmt/format.h>

#include "core/os_error.h"
#include "platform/game_process.h"

namespace velkarune::platform {

std::string exit_status_text(const ExitStatus& status) {
  if (!status.exited) return fmt::format("signal: {}", status.code);
  // The cast keeps the bits, so -1 prints as 0xffffffff.
  const auto code = static_cast<std::uint32_t>(status.code);
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

Result<ExitStatus, std::string> run_and_wait(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) {
  auto pid = spawn_process(SpawnRequest{.program = program, .args = args});
  if (!pid) return Failure{std::move(pid).error().text};
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    // A signal to this process only interrupts the wait; giving up then would leave the child
    // unreaped.
    if (errno != EINTR) return Failure{last_os_error_text()};
  }
  if (WIFSIGNALED(status)) return ExitStatus{false, WTERMSIG(status)};
  return ExitStatus{true, WEXITSTATUS(status)};
}

}  // namespace velkarune::platform
