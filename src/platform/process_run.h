#pragma once
// Starting a program and waiting for it, the way the launcher runs helper programs such as the
// previous launcher's uninstaller: the child inherits the environment and the working folder, its
// output is not captured, and there is no time limit.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace velkarune::platform {

struct ExitStatus {
  bool exited = true;  // false: ended by a signal
  int code = 0;        // the exit code, or the signal number
  bool success() const { return exited && code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// "exit code: N" (a code with its highest bit set as "0x" and lower-case hexadecimal), or
// "signal: N" for a child ended by a signal.
std::string exit_status_text(const ExitStatus& status);

// Starts program with the arguments (argv[0] is the program's path) and waits for it to end. The
// error is the system's text of the failed start.
Result<ExitStatus, std::string> run_and_wait(const std::filesystem::path& program,
                                             const std::vector<std::string>& args);

}  // namespace velkarune::platform
