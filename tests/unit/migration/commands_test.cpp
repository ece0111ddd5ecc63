/*
 * Calls the migration commands by name through a command fixture and compares their replies as
 * JSON text. The launcher variables are pointed into the fixture's temporary folder before the
 * first call, so the legacy lookup reads what a test wrote there. One test walks through status,
 * import, skip and clean-up and watches the stored outcome change on the way; the other starts a
 * large import and checks that the main loop still answers while it runs.
 */
#include "migration/commands.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace velkarune::migration {
namespace {

// The previous launcher's variables point into the test's folder for the test's life.
class ScopedLegacyEnv {
 public:
  explicit ScopedLegacyEnv(const std::filesystem::path& root) {
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE"}) {
      const char* old = std::getenv(name);
      // The value is copied before setenv runs, since the pointer from getenv may not survive it.
      // An unset variable is kept as nullopt, so the destructor removes it again instead of
      // leaving an empty one behind.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, (root / name).c_str(), 1);
    }
  }
  ~ScopedLegacyEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class MigrationCommands : public ::testing::Test {
 protected:
  MigrationCommands() { register_commands(fixture_.dispatcher()); }

  testing::CommandReply call(const std::string& name, const std::string& args = "{}") {
    return fixture_.call(name, Json::parse(args));
  }

  testing::CommandFixture fixture_;
  // Has to stay below fixture_: its initializer reads the fixture's folder, and being destroyed
  // first it restores the variables before the fixture goes.
  ScopedLegacyEnv env_{fixture_.temp().path()};
};

TEST_F(MigrationCommands, StatusImportSkipAndCleanUp) {
  const auto root = fixture_.temp().path();
  testing::write_text(
      root / "APPDATA" / "Velkarune Launcher" / "config.json",
      R"({"settings": {"language": "ru", "gameSettings": {"5": {"installPath": "/nowhere"}}}})");
  auto status = call("legacy_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["detected"], true);
  // The game entry gives just a path, so the rest are defaults: version 1, not downloading, and
  // enUS even though the launcher's own language is "ru". The path does not exist, hence
  // pathMissing.
  EXPECT_EQ(
      status.value["games"].dump(),
      R"([{"gameId":5,"installPath":"/nowhere","language":"enUS","wasDownloading":false,"pathMissing":true,"dataVersion":1}])");

  // The plan leaves out dataVersion, and the command accepts that.
  auto applied = call(
      "apply_migration",
      R"({"plans": [{"gameId": 5, "installPath": "/g", "executable": "Wow.exe", "language": "enUS"}]})");
  ASSERT_TRUE(applied.ok) << applied.value.dump();
  EXPECT_EQ(applied.value.dump(), R"({"imported":1,"failedGameIds":[]})");
  EXPECT_EQ(call("legacy_status").value["outcome"], "imported");
  EXPECT_TRUE(fixture_.shell().event_names().empty());

  // A skip after a finished import replaces the stored outcome.
  EXPECT_TRUE(call("skip_migration").ok);
  EXPECT_EQ(call("legacy_status").value["outcome"], "skipped");

  auto cleanup = call("cleanup_legacy_install");
  ASSERT_TRUE(cleanup.ok) << cleanup.value.dump();
  // The test put no uninstaller in place, and its absence counts as success.
  EXPECT_EQ(cleanup.value.dump(),
            R"({"uninstallerOk":true,"silentSucceeded":true,"dataDirWiped":true,"errors":[]})");
  EXPECT_FALSE(std::filesystem::exists(root / "APPDATA" / "Velkarune Launcher"));
}

TEST_F(MigrationCommands, ALargeImportLeavesTheMainLoopAnswering) {
  Json plans = Json::array();
  for (std::uint32_t id = 1; id <= 1000; ++id) {
    plans.push_back({{"gameId", id},
                     {"installPath", "/games/" + std::to_string(id)},
                     {"executable", "Wow.exe"},
                     {"language", "enUS"}});
  }
  auto import = fixture_.start("apply_migration", {{"plans", plans}});
  // Each record's save is durable, so the import takes a while; meanwhile the main loop turns and
  // another command gets its answer.
  const bool done_at_first_tick = fixture_.main().run_sync(
      [&] { return import.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_FALSE(done_at_first_tick) << "the import ran on the main thread";
  EXPECT_TRUE(call("legacy_status").ok);
  // The import is still unfinished here, which proves that the status above was answered during it
  // and not after it.
  EXPECT_NE(import.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  // The assertion ends the test before get(), which would wait without limit on an import that
  // hangs.
  ASSERT_EQ(import.wait_for(std::chrono::minutes(5)), std::future_status::ready);
  const testing::CommandReply result = import.get();
  ASSERT_TRUE(result.ok) << result.value.dump();
  EXPECT_EQ(result.value.dump(), R"({"imported":1000,"failedGameIds":[]})");
  const Json installs = Json::parse(testing::read_text(fixture_.data_dir() / "installs.json"));
  EXPECT_EQ(installs.size(), 1000u);
  // Records are keyed by the game id written as decimal text.
  EXPECT_EQ(installs["1000"]["install_path"], "/games/1000");
  EXPECT_EQ(call("legacy_status").value["outcome"], "imported");
}

}  // namespace
}  // namespace velkarune::migration
