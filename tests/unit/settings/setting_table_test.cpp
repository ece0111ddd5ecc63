#include "settings/setting_table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/json_internal.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "settings/commands.h"
#include "support/app_fixture.h"

namespace velkarune::settings {
namespace {

std::vector<std::string_view> argument_keys(const ipc::CommandSpec& spec) {
  std::vector<std::string_view> keys;
  for (const auto& input : spec.input_list()) {
    if (input.kind != ipc::ArgKind::State) keys.push_back(input.key);
  }
  return keys;
}

// Each row names commands of the command table: a getter without arguments and a setter that reads
// the row's argument; no key, field or command is declared twice.
TEST(SettingTable, RowsNameTheCommandTablesCommands) {
  std::set<std::string_view> keys, fields, commands;
  for (const SettingSpec& row : setting_table()) {
    EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    EXPECT_TRUE(fields.insert(row.field).second) << row.field;
    const auto* getter = ipc::find_command(row.getter);
    const auto* setter = ipc::find_command(row.setter);
    ASSERT_NE(getter, nullptr) << row.getter;
    ASSERT_NE(setter, nullptr) << row.setter;
    EXPECT_TRUE(commands.insert(row.getter).second && commands.insert(row.setter).second)
        << row.key;
    EXPECT_EQ(argument_keys(*getter), std::vector<std::string_view>{}) << row.getter;
    EXPECT_EQ(argument_keys(*setter), std::vector<std::string_view>{row.argument}) << row.setter;
    EXPECT_FALSE(row.plain_switch && row.kind != SettingKind::Boolean) << row.key;
  }
}

// What a page reads before anything was stored is the row's default, through the registered body.
TEST(SettingTable, AnEmptyStoreAnswersEachRowsDefault) {
  testing::AppFixture fx;
  ipc::Dispatcher dispatcher(fx.app());
  register_commands(dispatcher);
  for (const SettingSpec& row : setting_table()) {
    if (row.key == keys::kLocale) continue;  // seeded from the session's language on first read
    auto [ok, value] = fx.call(dispatcher, std::string(row.getter), Json::object(), "settings");
    ASSERT_TRUE(ok) << row.getter << ": " << value.dump();
    EXPECT_EQ(to_sorted(value), Json::parse(row.default_json)) << row.getter;
  }
}

}  // namespace
}  // namespace velkarune::settings
