#include "platform/process_run.h"

#include <cerrno>

#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "core/os_error.h"

extern char** environ;

namespace velkarune::platform {

std::string exit_status_text(const ExitStatus& status) {
  if (!status.exited) return fmt::format("signal: {}", status.code);
  const auto code = static_cast<std::uint32_t>(status.code);
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

Result<ExitStatus, std::string> run_and_wait(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); error != 0) {
    return Failure{os_error_text(error)};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Failure{last_os_error_text()};
  }
  if (WIFSIGNALED(status)) return ExitStatus{false, WTERMSIG(status)};
  return ExitStatus{true, WEXITSTATUS(status)};
}

}  // namespace velkarune::platform
