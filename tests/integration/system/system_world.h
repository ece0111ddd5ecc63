#pragma once
// The system commands as the launcher runs them: the dispatcher with the system bodies on the
// headless shell, a main loop on a thread of its own, and the configuration's probe address.

#include <filesystem>
#include <string>

#include "support/app_fixture.h"
#include "system/commands.h"

namespace velkarune::testing {

using Reply = testing::CommandReply;

class SystemWorld : public CommandFixture {
 public:
  SystemWorld(std::filesystem::path data_dir, std::string probe_url)
      : CommandFixture({.data_dir = std::move(data_dir)}, "settings") {
    config().api_url = "http://127.0.0.1:9/rpc";
    config().default_token = kDefaultToken;
    config().diagnostics_probe_url = std::move(probe_url);
    system::register_commands(dispatcher());
  }

  static constexpr const char* kDefaultToken = "probe0default0token0000000000000000000001";
};

}  // namespace velkarune::testing
