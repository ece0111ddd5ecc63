#pragma once
// One launcher per user session. The first start holds an flock on
// <runtime>/com.velkarune.launcher.lock and listens on the Unix socket
// <runtime>/com.velkarune.launcher.sock; a later start connects, hands over its argument list and
// working folder, waits for the first instance's acknowledgement, and its caller exits 0.
// A start made with the desktop's activation (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID) hands that
// over too, so the running instance may bring its window forward where compositors ask for one.
// <runtime> is $XDG_RUNTIME_DIR; without it, /tmp/com.velkarune.launcher-<uid>, created with mode
// 0700 and refused when it is not a private folder of this user. A lock left by a crashed
// instance is released by the kernel, and its socket file is replaced by the next first start.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"

typedef struct _GMainContext GMainContext;

namespace velkarune::shell {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
  Activation activation;
};

// The first instance's side: listens until destroyed.
class SingleInstance {
 public:
  using Handler = std::function<void(SecondStart)>;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& socket_path() const;

  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// The outcome of a start: either this is the first instance (keep the object alive), or the
// arguments went to the running one and the caller should exit 0.
struct HandedOver {};
using InstanceClaim = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

struct SingleInstanceOptions {
  std::string identifier = "com.velkarune.launcher";
  // Overrides the folder of the lock and the socket (tests); else the runtime folder above.
  std::optional<std::filesystem::path> runtime_dir;
  // Where on_second_start runs; null means the thread-default main context at claim time.
  GMainContext* context = nullptr;
  // This start's activation by the desktop, handed over with its arguments.
  Activation activation;
};

// The activation the desktop gave this process (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID).
Activation activation_from_environment();

// args: this start's arguments (argv, program name first); cwd: its working folder.
// on_second_start runs on the main context for every later start.
Result<InstanceClaim, std::string> claim_single_instance(const std::vector<std::string>& args,
                                                         const std::string& cwd,
                                                         SingleInstance::Handler on_second_start,
                                                         const SingleInstanceOptions& options = {});

}  // namespace velkarune::shell
