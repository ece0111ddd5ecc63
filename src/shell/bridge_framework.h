#pragma once
// The framework operations that the pages call besides the window ones (gtk_shell.cpp) and event
// subscription (bridge.cpp): file dialogs, opening an outside address, path functions,
// application information, process restart and exit, and the updater (shell/updater_operations.h).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_context.h"

namespace velkarune {
class Runtime;
}

namespace velkarune::updater {
class Updater;
}

namespace velkarune::shell {

class GtkShell;
class Bridge;

// The executable and arguments of this process, recorded at start so that a restart runs the same
// program even when the file was replaced meanwhile.
struct ProcessImage {
  std::string executable;  // the resolved /proc/self/exe at start
  std::vector<std::string> args;
  static ProcessImage current(int argc, char** argv);
};

struct FrameworkOptions {
  Identity identity;
  PackageInfo package;
  // Ends the event loop and runs the program again (after the exit handling).
  std::function<void()> restart;
  // The updater built at start; without one the pages have no updater operations.
  std::shared_ptr<updater::Updater> updater;
  // Runs the updater's blocking work on its blocking pool; without one each call gets a thread.
  Runtime* runtime = nullptr;
};

void register_framework_operations(Bridge& bridge, GtkShell& shell, FrameworkOptions options);

}  // namespace velkarune::shell
