#pragma once
// One launcher's download side, wired as set-up wires it: the empty DownloadServiceHandle, the
// download service and engine commands and the settings commands with the agent's speed-limit hook,
// on the headless shell with a main loop of its own. The agent's RPC port is chosen at run time,
// and the agent records and option files go to a private runtime folder of this test process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/logging.h"
#include "download/engine_commands.h"
#include "download/engine_setup.h"
#include "download/service.h"
#include "download/service_commands.h"
#include "platform/agent_processes.h"
#include "platform/proc_files.h"
#include "settings/commands.h"
#include "settings/service.h"
#include "support/app_fixture.h"
#include "support/eventually.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"

namespace velkarune::testing {

// The runtime folder of this process (agent records, option files); set before any agent starts.
inline const std::filesystem::path& private_runtime_dir() {
  static TempDir dir;
  static const bool set = [] { return ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1) == 0; }();
  (void)set;
  return dir.path();
}

class AgentWorld : public CommandFixture {
 public:
  // data_dir: the launcher's data folder when another launcher used it before; a fresh one else.
  explicit AgentWorld(std::string agent_path = "aria2c", bool with_handle = true,
                      std::optional<std::filesystem::path> data_dir = std::nullopt)
      : CommandFixture({.data_dir = data_dir, .worker_threads = 2, .blocking_threads = 4}),
        runtime_dir_(private_runtime_dir()) {
    // A fresh data folder is there from the start, as a launcher's is.
    if (!data_dir) std::filesystem::create_directories(this->data_dir());
    config().agent_path = std::move(agent_path);
    config().agent_rpc_port = free_loopback_port();
    // A real line's pauses before a re-issue would make every retry test minutes long; the test of
    // an outage puts the built-in one back.
    config().agent_reissue_pause_ms = 100;
    if (with_handle) {
      state().manage(
          download::make_download_service_handle(settings::read_speed_limit_mbps(app())));
    }
    download::register_service_commands(dispatcher());
    download::register_engine_commands(dispatcher());
    settings::register_commands(dispatcher(), download::apply_agent_speed_limit);
  }
  ~AgentWorld() {
    download::kill_orphan_agents();
    runtime().shutdown();
  }

  std::shared_ptr<download::DownloadService> service() {
    auto handle = state().get<download::DownloadServiceHandle>();
    return handle ? handle->cell.get() : nullptr;
  }

  void store_setting(const std::string& key, Json value) {
    auto settings = stores().open("settings.json");
    (*settings)->set(key, std::move(value));
    (void)(*settings)->save();
  }

  // config(): read by the engine when it hands files to the agent; change it before the first
  // start.
  std::uint16_t port() { return config().agent_rpc_port; }
  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }

 private:
  std::filesystem::path runtime_dir_;
};

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

// The NUL-separated command line of a live process, one element per argument.
inline std::vector<std::string> command_line(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

inline bool process_alive(int pid) {
  // A zombie still answers kill(0); its state letter says it has ended.
  const std::string text = platform::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
         text[close + 2] != 'X';
}

}  // namespace velkarune::testing
