#include "migration/commands.h"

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
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, (root / name).c_str(), 1);
    }
  }
  ~ScopedLegacyEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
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
  ScopedLegacyEnv env_{fixture_.temp().path()};
};

TEST_F(MigrationCommands, StatusImportSkipAndCleanUp) {
  const auto root = fixture_.temp().path();
  testing::write_text(root / "APPDATA" / "Velkarune Launcher" / "config.json",
                      R"({"settings": {"language": "ru", "gameSettings": {"5": {"installPath": "/nowhere"}}}})");
  auto status = call("legacy_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["detected"], true);
  EXPECT_EQ(status.value["games"].dump(),
            R"([{"gameId":5,"installPath":"/nowhere","language":"enUS","wasDownloading":false,"pathMissing":true,"dataVersion":1}])");

  auto applied = call("apply_migration", R"({"plans": [{"gameId": 5, "installPath": "/g", "executable": "Wow.exe", "language": "enUS"}]})");
  ASSERT_TRUE(applied.ok) << applied.value.dump();
  EXPECT_EQ(applied.value.dump(), R"({"imported":1,"failedGameIds":[]})");
  EXPECT_EQ(call("legacy_status").value["outcome"], "imported");
  EXPECT_TRUE(fixture_.shell().event_names().empty());

  EXPECT_TRUE(call("skip_migration").ok);
  EXPECT_EQ(call("legacy_status").value["outcome"], "skipped");

  auto cleanup = call("cleanup_legacy_install");
  ASSERT_TRUE(cleanup.ok) << cleanup.value.dump();
  EXPECT_EQ(cleanup.value.dump(), R"({"uninstallerOk":true,"silentSucceeded":true,"dataDirWiped":true,"errors":[]})");
  EXPECT_FALSE(std::filesystem::exists(root / "APPDATA" / "Velkarune Launcher"));
}

}  // namespace
}  // namespace velkarune::migration
