/*
 * Checks the rows that describe the IPC commands: their names, where each one runs, and which
 * inputs it reads in what order. Some tests walk command_table() from end to end, others look
 * single rows up with find_command, and one compares the rows with the settings table. No command
 * is dispatched here. The expected lists are written out by hand, so a new task, a moved input or
 * a new state field needs an edit here as well.
 */
#include "ipc/command_table.h"

#include "settings/setting_table.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace velkarune::ipc {
namespace {

// Every name once; these run as tasks, every other row on the main thread.
TEST(CommandTable, HoldsUniqueNamesOfItsTasksAndMainCommands) {
  auto table = command_table();
  // Holds views, not copies, so the names must stay in place while the loop runs.
  std::set<std::string_view> names;
  std::set<std::string> tasks;
  for (const CommandSpec& spec : table) {
    // insert reports false for a name already in the set, so a duplicate fails here by name and
    // the loop goes on.
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    if (spec.runs == Runs::Task) tasks.insert(std::string(spec.name));
  }
  // Set equality fails both ways: for a listed command that no longer runs as a task, and for a
  // task not listed. A setter that reaches the agent belongs here too, since the next test expects
  // it to be a task.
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
}

// Each setting's two rows come from its own row: the getter on the main thread, the setter too
// but where it reaches the agent, reading the argument the setting names.
TEST(CommandTable, HoldsEachSettingsGetterAndSetter) {
  for (const settings::SettingSpec& setting : settings::setting_table()) {
    const CommandSpec* getter = find_command(setting.getter);
    const CommandSpec* setter = find_command(setting.setter);
    // ASSERT, because both pointers are dereferenced below.
    ASSERT_NE(getter, nullptr) << setting.getter;
    ASSERT_NE(setter, nullptr) << setting.setter;
    EXPECT_EQ(getter->runs, Runs::Main) << setting.getter;
    EXPECT_EQ(getter->input_count, 0u) << setting.getter;
    EXPECT_EQ(setter->runs, setting.setter_reaches_agent ? Runs::Task : Runs::Main)
        << setting.setter;
    // Guards the read of inputs[0]. More inputs may follow, as in set_download_speed_limit with
    // "value" and then its state, but the setting's argument has to come first.
    ASSERT_GE(setter->input_count, 1u) << setting.setter;
    EXPECT_EQ(setter->inputs[0].key, setting.argument) << setting.setter;
  }
}

TEST(CommandTable, NamesMatchExactly) {
  EXPECT_NE(find_command("login"), nullptr);
  // The near misses cover case, surrounding whitespace, the empty name and a bare prefix: "log"
  // begins both "login" and "logout" and still finds nothing.
  for (const char* name : {"Login", "login ", " login", "LOGIN", "login\n", "", "log"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  // Compares addresses, so a lookup must return the row inside the table itself, not an equal
  // copy.
  for (const CommandSpec& spec : command_table()) EXPECT_EQ(find_command(spec.name), &spec);
}

// Keys as the rows give them, state inputs written as "state:<field>".
std::vector<std::string> inputs_of(std::string_view name) {
  std::vector<std::string> keys;
  // An unknown name gives a null pointer here, so callers must pass a name the table has.
  for (const InputSpec& input : find_command(name)->input_list()) {
    keys.push_back(input.kind == ArgKind::State ? "state:" + std::string(input.key)
                                                : std::string(input.key));
  }
  return keys;
}

TEST(CommandTable, InputsAreInReadingOrder) {
  using Keys = std::vector<std::string>;
  // The order is behaviour, not style: the first input that can't be read decides the refusal, so
  // login without its state complains about auth before email.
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
      // The one row whose gameId may be absent or null.
      const bool optional = spec.name == "open_settings_window_cmd";
      EXPECT_EQ(input.kind, optional ? ArgKind::OptionalU32 : ArgKind::U32) << spec.name;
    }
  }
}

// A state type has one field name wherever a row declares it, and a field name stands for one
// type ("pending" for each child window's pending target).
TEST(CommandTable, StateInputsNameTheirFieldAndFullTypePath) {
  const std::set<std::string_view> fields{"auth", "handle", "tracker", "api", "news", "pending"};
  // The same pairs indexed both ways, so each direction can be checked on its own.
  std::map<std::string_view, std::set<std::string_view>> paths_of_field, fields_of_path;
  for (const CommandSpec& spec : command_table()) {
    for (const InputSpec& input : spec.input_list()) {
      if (input.kind != ArgKind::State) {
        // Only state inputs carry a type path.
        EXPECT_TRUE(input.state_path.empty()) << spec.name;
        continue;
      }
      EXPECT_TRUE(fields.contains(input.key)) << spec.name << " " << input.key;
      EXPECT_TRUE(input.state_path.starts_with("velkarune_launcher_lib::")) << input.state_path;
      paths_of_field[input.key].insert(input.state_path);
      fields_of_path[input.state_path].insert(input.key);
    }
  }
  // Every field seen was checked against the list, so equal sizes mean that no listed field has
  // gone unused.
  EXPECT_EQ(paths_of_field.size(), fields.size());
  for (const auto& [field, paths] : paths_of_field) {
    if (field != "pending") EXPECT_EQ(paths.size(), 1u) << field;
  }
  // No exception in this direction: a path declared as "api" in one row and "news" in another
  // would give 2 names and fail.
  for (const auto& [path, named] : fields_of_path) EXPECT_EQ(named.size(), 1u) << path;
}

}  // namespace
}  // namespace velkarune::ipc
