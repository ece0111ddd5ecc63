// The main-thread system commands through the dispatcher: their replies and error records.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/folder_opener_internal.h"
#include "platform/system_facts.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "system/analytics_id_internal.h"
#include "system_world.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;

// The shape the interface gets for a failed command: code, message, and an errorId that is null in
// all the cases here. OrderedJson keeps the keys in this order.
OrderedJson error_record(const char* code, const std::string& message) {
  return OrderedJson({{"code", code}, {"message", message}, {"errorId", nullptr}});
}

class SystemCommandsTest : public ::testing::Test {
 protected:
  // Declared before world_, whose data folder lies inside it, so the folder exists first and is
  // removed last.
  TempDir temp_;
  SystemWorld world_{temp_ / "data", "http://127.0.0.1:9/"};
};

TEST_F(SystemCommandsTest, DiskInfoOfARealFolder) {
  fs::create_directories(temp_ / "Games");
  // Only Games exists; New/WoW does not. A player may ask about a folder that is still to be
  // created, so the answer has to come from the nearest existing parent.
  const Reply reply = world_.call("get_disk_info", {{"path", (temp_ / "Games/New/WoW").string()}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  std::vector<std::string> keys;
  // The keys are collected in their stored order, so the comparison pins the order as well as the
  // set.
  for (const auto& [key, value] : reply.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mount_point", "available", "total", "writable",
                                            "volume_label", "filesystem_name"}));
  EXPECT_EQ(reply.value["mount_point"].get<std::string>().front(), '/');
  EXPECT_GT(reply.value["total"].get<std::uint64_t>(), 0u);
  EXPECT_LE(reply.value["available"].get<std::uint64_t>(),
            reply.value["total"].get<std::uint64_t>());
  EXPECT_EQ(reply.value["writable"], true);
  EXPECT_FALSE(reply.value["filesystem_name"].get<std::string>().empty());
  // Whether the folder is writable is found out by creating a file named after the process id. The
  // command runs inside this test process, so getpid gives the same name, and the file must be
  // gone again.
  EXPECT_FALSE(fs::exists(temp_ / fmt::format("Games/.velkarune-write-test-{}", ::getpid())));

  // A relative path would be read from the launcher's working folder: refused before any look.
  const Reply relative = world_.call("get_disk_info", {{"path", "nope/x"}});
  ASSERT_FALSE(relative.ok);
  EXPECT_EQ(relative.value,
            error_record(
                "invalid_input",
                "invalid input: get_disk_info: `path` must be an absolute path, not \"nope/x\""));
}

TEST_F(SystemCommandsTest, ShowInExplorerHandsTheFolderToTheDesktopsHandler) {
  // A stand-in for xdg-open first on PATH records what it was given.
  const fs::path bin = temp_ / "bin";
  const fs::path record = temp_ / "opened.txt";
  // Each argument goes on a line of its own, so one line in the record means one argument. Writing
  // to .part and renaming means the record is complete as soon as it exists; the test could
  // otherwise read it half written.
  write_text(bin / "xdg-open",
             fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > {0}.part && mv {0}.part {0}\n",
                         record.string()));
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  // The space in the name checks that the path arrives as one argument, encoded as a file URI.
  fs::create_directories(temp_ / "Game Folder");

  const Reply reply = world_.call("show_in_explorer", {{"path", (temp_ / "Game Folder").string()}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_TRUE(reply.value.is_null());
  // The reply does not wait for the handler to finish, so the record may appear only after the
  // call has returned.
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  EXPECT_EQ(read_text(record), platform::file_uri(temp_ / "Game Folder") + "\n");

  const Reply refused = world_.call("show_in_explorer", {{"path", (temp_ / "nowhere").string()}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.value,
      error_record("invalid_input",
                   fmt::format("invalid input: show_in_explorer: {} is not an existing directory",
                               (temp_ / "nowhere").string())));

  ::setenv("PATH", (temp_ / "empty").c_str(), 1);
  // PATH now names a folder without xdg-open, so starting it fails with error 2. The folder to
  // show does exist, which keeps this case apart from the refusal above.
  const Reply unstartable =
      world_.call("show_in_explorer", {{"path", (temp_ / "Game Folder").string()}});
  ASSERT_FALSE(unstartable.ok);
  EXPECT_EQ(unstartable.value,
            error_record(
                "internal",
                fmt::format("internal: spawn explorer {}: No such file or directory (os error 2)",
                            (temp_ / "Game Folder").string())));
}

TEST_F(SystemCommandsTest, ClearGameCache) {
  write_text(temp_ / "WoW/Cache/WDB/itemcache.wdb", "x");
  const Reply cleared =
      world_.call("clear_game_cache", {{"installPath", (temp_ / "WoW").string()}});
  ASSERT_TRUE(cleared.ok) << cleared.value.dump();
  EXPECT_TRUE(cleared.value.is_null());
  // The whole Cache folder goes, not just the file in it.
  EXPECT_FALSE(fs::exists(temp_ / "WoW/Cache"));
  // With the cache already gone the command still succeeds, so calling it twice is no error.
  EXPECT_TRUE(world_.call("clear_game_cache", {{"installPath", (temp_ / "WoW").string()}}).ok);

  const Reply refused =
      world_.call("clear_game_cache", {{"installPath", (temp_ / "gone").string()}});
  EXPECT_EQ(refused.value,
            error_record(
                "invalid_input",
                fmt::format("invalid input: clear_game_cache: install path {} is not a directory",
                            (temp_ / "gone").string())));
  // The key is path instead of installPath, so the argument is missing. Such a call is answered
  // with a plain string, not with the record that a command's own errors use.
  const Reply no_argument = world_.call("clear_game_cache", {{"path", "x"}});
  ASSERT_FALSE(no_argument.ok);
  EXPECT_TRUE(no_argument.value.is_string());
}

TEST_F(SystemCommandsTest, AnalyticsIdOfThisMachine) {
  auto stored = platform::read_machine_id_file();
  // The id is derived from this file, so on a machine without it there is nothing to compare with.
  if (!stored) GTEST_SKIP() << "no /etc/machine-id here";
  const Reply first = world_.call("get_analytics_id");
  ASSERT_TRUE(first.ok) << first.value.dump();
  // The expected value comes from the same derivation applied to the same file. The second call
  // below shows that the id does not change between calls.
  EXPECT_EQ(first.value, *system::analytics_id_of(*stored));
  EXPECT_EQ(world_.call("get_analytics_id").value, first.value);
}

}  // namespace
}  // namespace velkarune::testing
