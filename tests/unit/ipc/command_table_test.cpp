#include "ipc/command_table.h"

#include "settings/setting_table.h"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace velkarune::ipc {
namespace {

// Beside the settings' getters and setters (all on the main thread but the speed limit's setter),
// the table holds 24 tasks and 36 main commands of its own.
TEST(CommandTable, HoldsUniqueNamesOfItsTasksAndMainCommands) {
  auto table = command_table();
  ASSERT_EQ(table.size(), kCommandCount);
  std::set<std::string_view> names;
  std::set<std::string> tasks;
  for (const CommandSpec& spec : table) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    if (spec.runs == Runs::Task) tasks.insert(std::string(spec.name));
  }
  EXPECT_EQ(tasks, (std::set<std::string>{"login",
                                          "create_account",
                                          "logout",
                                          "set_download_speed_limit",
                                          "splash_done",
                                          "open_locate_window_cmd",
                                          "open_install_window_cmd",
                                          "open_settings_window_cmd",
                                          "launch_game",
                                          "apply_migration",
                                          "cleanup_legacy_install",
                                          "aria2_version",
                                          "shutdown_download_service",
                                          "start_install",
                                          "list_active_downloads",
                                          "list_pending_downloads",
                                          "pause_install",
                                          "resume_install",
                                          "cancel_install",
                                          "scan_install_path",
                                          "get_latest_news",
                                          "get_all_realms",
                                          "get_total_online_player_count",
                                          "get_changelog",
                                          "export_diagnostics"}));
  const std::size_t setting_commands = 2 * settings::setting_table().size();
  EXPECT_EQ(table.size() - tasks.size(), 36u + setting_commands - 1);
  EXPECT_EQ(kCommandCount, 24u + 36u + setting_commands);
}

TEST(CommandTable, NamesMatchExactly) {
  EXPECT_NE(find_command("login"), nullptr);
  for (const char* name : {"Login", "login ", " login", "LOGIN", "login\n", "", "log"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  for (const CommandSpec& spec : command_table()) EXPECT_EQ(find_command(spec.name), &spec);
}

// Keys as the rows give them, state inputs written as "state:<field>".
std::vector<std::string> inputs_of(std::string_view name) {
  std::vector<std::string> keys;
  for (const InputSpec& input : find_command(name)->input_list()) {
    keys.push_back(input.kind == ArgKind::State ? "state:" + std::string(input.key)
                                                : std::string(input.key));
  }
  return keys;
}

TEST(CommandTable, InputsAreInReadingOrder) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(inputs_of("login"),
            (Keys{"state:auth", "email", "password", "authCode", "remember", "turnstileToken"}));
  EXPECT_EQ(inputs_of("save_install"), (Keys{"gameId", "installPath", "executable", "language"}));
  EXPECT_EQ(inputs_of("set_download_speed_limit"), (Keys{"value", "state:handle"}));
  EXPECT_EQ(inputs_of("launch_game"), (Keys{"state:api", "state:tracker", "gameId", "variant",
                                            "supportsAutologin", "proxyRussian"}));
  EXPECT_EQ(inputs_of("start_install"),
            (Keys{"state:handle", "gameId", "installPath", "language", "executable", "manifest",
                  "baseUrls", "variant", "ptrSubfolder", "ptrVersion"}));
  EXPECT_EQ(inputs_of("get_latest_news"), (Keys{"state:news", "locale", "count"}));
  EXPECT_EQ(inputs_of("open_settings_window_cmd"), (Keys{"gameId", "variant"}));
}

TEST(CommandTable, GameIdsAreUnsigned32BitEverywhere) {
  for (const CommandSpec& spec : command_table()) {
    for (const InputSpec& input : spec.input_list()) {
      if (input.key != "gameId") continue;
      const bool optional = spec.name == "open_settings_window_cmd";
      EXPECT_EQ(input.kind, optional ? ArgKind::OptionalU32 : ArgKind::U32) << spec.name;
    }
  }
}

TEST(CommandTable, StateInputsNameTheirFieldAndFullTypePath) {
  const std::set<std::string_view> fields{"auth", "handle", "tracker", "api", "news", "pending"};
  int states = 0;
  for (const CommandSpec& spec : command_table()) {
    for (const InputSpec& input : spec.input_list()) {
      if (input.kind != ArgKind::State) {
        EXPECT_TRUE(input.state_path.empty()) << spec.name;
        continue;
      }
      ++states;
      EXPECT_TRUE(fields.contains(input.key)) << spec.name << " " << input.key;
      EXPECT_TRUE(input.state_path.starts_with("velkarune_launcher_lib::")) << input.state_path;
    }
  }
  EXPECT_EQ(states, 19);
}

}  // namespace
}  // namespace velkarune::ipc
