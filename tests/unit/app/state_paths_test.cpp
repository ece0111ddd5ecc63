#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "api/velkarune.h"
#include "auth/service.h"
#include "download/service.h"
#include "game/launch_tracker.h"
#include "ipc/command_table.h"
#include "news/service.h"
#include "windows/commands.h"

namespace velkarune {
namespace {

// The command table names each state input by its type path, and each module's state type declares
// its own; a path that drifted apart would answer "state not managed" to every call of the command.
TEST(StatePaths, EveryStateInputOfTheTableIsTheTypePathOfAModulesState) {
  const std::set<std::string_view> declared{
      api::ApiClient::kStatePath,
      auth::AuthService::kStatePath,
      download::DownloadServiceHandle::kStatePath,
      game::LaunchTracker::kStatePath,
      news::NewsService::kStatePath,
      windows::PendingLocateGameId::kStatePath,
      windows::PendingInstallGameId::kStatePath,
      windows::PendingSettingsTarget::kStatePath,
  };
  std::set<std::string_view> used;
  for (const ipc::CommandSpec& spec : ipc::command_table()) {
    for (const ipc::InputSpec& input : spec.input_list()) {
      if (input.kind != ipc::ArgKind::State) continue;
      EXPECT_TRUE(declared.contains(input.state_path)) << spec.name << ": " << input.state_path;
      used.insert(input.state_path);
    }
  }
  EXPECT_EQ(used, declared);
}

}  // namespace
}  // namespace velkarune
