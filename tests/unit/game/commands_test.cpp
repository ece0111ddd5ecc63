/*
 * Drives the game commands by name with JSON arguments through the dispatcher and checks the JSON
 * replies. Each test gets its own app fixture with the commands registered on it, and the
 * fixture's shell records the events they send. One test follows a record from its first save to
 * its removal, counting the change events on the way; the other covers the probe and a command
 * that fails.
 */
#include "game/commands.h"

#include <gtest/gtest.h>

#include "fakes/game/pe_image_builder.h"
#include "support/app_fixture.h"

namespace velkarune::game {
namespace {

namespace fs = std::filesystem;

class GameCommands : public ::testing::Test {
 protected:
  // The fixture member is declared further down but is constructed before this body runs, so its
  // dispatcher is ready to take the commands.
  GameCommands() { register_commands(fixture_.dispatcher()); }

  testing::CommandReply call(const std::string& name, const std::string& args) {
    return fixture_.call(name, Json::parse(args));
  }

  int changes() {
    int n = 0;
    // Each match adds 1. The count covers the whole test and is not reset between calls, so the
    // expected numbers below are running totals.
    for (const auto& name : fixture_.shell().event_names()) n += name == "installs:changed";
    return n;
  }

  testing::CommandFixture fixture_;
};

TEST_F(GameCommands, RecordRoundTripThroughTheDispatcher) {
  auto missing = call("get_install", R"({"gameId": 3})");
  EXPECT_TRUE(missing.ok);
  // A game without a record is no error: the reply is ok and its value is null.
  EXPECT_EQ(missing.value, nullptr);

  auto saved =
      call("save_install",
           R"({"gameId": 3, "installPath": "/g", "executable": "Wow.exe", "language": "enUS"})");
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  // The fields that were not sent come back with their defaults. Comparing the dump pins the order
  // of the keys as well.
  EXPECT_EQ(
      saved.value.dump(),
      R"({"install_path":"/g","executable":"Wow.exe","language":"enUS","last_played":0,"data_version":1,)"
      R"("disable_autologin":false,"extra_args":"","ptr":null})");
  EXPECT_EQ(changes(), 1);

  for (auto [name, args] : {std::pair{"set_game_data_version", R"({"gameId": 3, "value": 4})"},
                            {"set_game_disable_autologin", R"({"gameId": 3, "value": true})"},
                            {"set_game_extra_args", R"({"gameId": 3, "value": "-console"})"},
                            {"set_game_executable", R"({"gameId": 3, "executable": "WoW.exe"})"},
                            {"set_game_install_path", R"({"gameId": 3, "installPath": "/h"})"},
                            {"set_game_ptr_executable", R"({"gameId": 3, "executable": "x.exe"})"},
                            {"set_game_ptr_disable_autologin", R"({"gameId": 3, "value": true})"},
                            {"set_game_ptr_extra_args", R"({"gameId": 3, "value": "-x"})"}}) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << reply.value.dump();
    EXPECT_EQ(reply.value, nullptr);
  }
  // One save and eight setters. The three PTR setters count too, although the record has no PTR
  // install: they succeed, announce a change and leave "ptr" null in the list below.
  EXPECT_EQ(changes(), 9);
  auto listed = call("list_installs", "{}");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(
      listed.value.dump(),
      R"([{"game_id":3,"install":{"install_path":"/h","executable":"WoW.exe","language":"enUS","last_played":0,)"
      R"("data_version":4,"disable_autologin":true,"extra_args":"-console","ptr":null}}])");

  EXPECT_TRUE(call("uninstall_game", R"({"gameId": 3, "removeFiles": false})").ok);
  EXPECT_EQ(call("list_installs", "{}").value.dump(), "[]");
  EXPECT_EQ(changes(), 10);
}

TEST_F(GameCommands, FailuresAnswerTheAppErrorAndProbeAnswersItsResult) {
  auto game = fixture_.temp() / "game";
  testing::write_pe_image(game / "Wow.exe");
  testing::write_text(game / "WTF" / "Config.wtf", "x");
  // Prepared here for the failure further down, where this folder takes the place of the
  // configuration file.
  fs::create_directories(game / "WTF" / "Config.wtf.d");
  auto probe = call("probe_install",
                    R"({"installPath": ")" + game.string() +
                        R"(", "supportedLanguages": ["enUS"], "expectedVersion": "3.3.5"})");
  ASSERT_TRUE(probe.ok);
  // The expected "3.3.5" matches the longer "3.3.5.12340" found in the executable. The language is
  // null because the one-letter configuration file names none.
  EXPECT_EQ(
      probe.value.dump(),
      R"({"executable":"Wow.exe","executable_version":"3.3.5.12340","version_matches":true,"language":null})");

  ASSERT_TRUE(call("save_install", R"({"gameId": 1, "installPath": ")" + game.string() +
                                       R"(", "executable": "Wow.exe", "language": "enUS"})")
                  .ok);
  fs::remove(game / "WTF" / "Config.wtf");
  // With a folder standing where the file belongs, the language cannot be written, which makes the
  // next command fail.
  fs::rename(game / "WTF" / "Config.wtf.d", game / "WTF" / "Config.wtf");
  auto failed = call("set_game_language", R"({"gameId": 1, "language": "frFR"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value["code"], "internal");
  // The one event comes from the save; neither the probe nor the failed command announces a
  // change.
  EXPECT_EQ(changes(), 1);
}

}  // namespace
}  // namespace velkarune::game
