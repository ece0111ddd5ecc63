// Drives the real launcher-harness process through its standard input and output.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.h"
#include "ipc/command_table.h"
#include "support/harness_process.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"

namespace velkarune {
namespace {

struct Transcript {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::vector<Json> lines;

  const Json* reply(int id) const {
    for (const Json& line : lines) {
      if (line.contains("id") && line["id"] == id) return &line;
    }
    return nullptr;
  }
  int count(std::string_view kind) const {
    int n = 0;
    for (const Json& line : lines) n += line.contains(kind) ? 1 : 0;
    return n;
  }
};

class HarnessTest : public ::testing::Test {
 protected:
  // Starts the harness on a fresh data folder, writes the requests, closes its input and reads
  // every line until it exits.
  Transcript run(const std::vector<std::string>& requests) { return run_in(data_, requests); }

  Transcript run_in(const testing::TempDir& data, const std::vector<std::string>& requests) {
    testing::HarnessProcess harness(LAUNCHER_HARNESS_PATH, data.path(), extra_env_);
    EXPECT_TRUE(harness.started());
    std::string input;
    for (const auto& request : requests) input += request + "\n";
    harness.write(input);
    harness.close_input();

    Transcript result;
    for (std::string text; harness.read_line(text);) {
      auto line = parse_json(text);
      EXPECT_TRUE(line.ok()) << text;
      if (line) result.lines.push_back(*line);
    }
    EXPECT_FALSE(harness.ended_inside_a_line()) << "output ends inside a line";
    result.status = harness.wait();
    return result;
  }

  // The store files in a data folder, by their path inside it.
  static std::set<std::string> data_files(const testing::TempDir& data) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path())) {
      if (entry.is_regular_file() && entry.path().extension() == ".json") {
        files.insert(std::filesystem::relative(entry.path(), data.path()).string());
      }
    }
    return files;
  }

  testing::TempDir data_;
  std::vector<std::string> extra_env_;  // NAME=value lines for the next run
};

// One request line; args_text is the argument object as JSON text, or empty for none.
std::string request(int id, std::string_view cmd, std::string_view args_text = {}) {
  Json line{{"id", id}, {"cmd", cmd}};
  if (!args_text.empty()) line["args"] = Json::parse(args_text);
  return line.dump();
}

TEST_F(HarnessTest, UnknownNamesAreRejectedAsSent) {
  Transcript out = run(
      {request(1, "Login"), request(2, "login "), request(3, "get_install", R"({"gameId": 1})")});
  EXPECT_EQ(out.status, 0);
  ASSERT_TRUE(out.reply(1) && out.reply(2));
  EXPECT_EQ((*out.reply(1))["err"], "Command Login not found");
  EXPECT_EQ((*out.reply(2))["err"], "Command login  not found");
}

TEST_F(HarnessTest, ArgumentRefusalsNameTheArgumentAndTheCommand) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* prefix;  // the refusal text starts with this
  };
  const std::vector<Case> cases{
      {"get_install", "{}",
       "invalid args `gameId` for command `get_install`: command get_install missing required key "
       "gameId"},
      {"get_install", R"({"gameId": "7"})", "invalid args `gameId` for command `get_install`: "},
      {"set_last_selected_game", R"({"gameId": 4294967296})",
       "invalid args `gameId` for command `set_last_selected_game`: "},
      {"set_last_selected_game", R"({"gameId": -1})",
       "invalid args `gameId` for command `set_last_selected_game`: "},
      {"set_game_data_version", R"({"gameId": 1, "value": 2.0})",
       "invalid args `value` for command `set_game_data_version`: "},
      {"save_install", "{}",
       "invalid args `gameId` for command `save_install`: command save_install missing required "
       "key gameId"},
      {"set_locale", R"({"locale": null})", "invalid args `locale` for command `set_locale`: "},
      {"open_settings_window_cmd", R"({"variant": "LIVE"})",
       "invalid args `variant` for command `open_settings_window_cmd`: "},
  };
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < cases.size(); ++i)
    requests.push_back(request(int(i), cases[i].cmd, cases[i].args));
  Transcript out = run(requests);
  EXPECT_EQ(out.status, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json* reply = out.reply(int(i));
    ASSERT_TRUE(reply) << cases[i].cmd;
    ASSERT_TRUE(reply->contains("err") && (*reply)["err"].is_string()) << reply->dump();
    EXPECT_TRUE((*reply)["err"].get<std::string>().starts_with(cases[i].prefix)) << reply->dump();
  }
  // A refused call has no effect: no store file, event or window operation beyond what the
  // start alone gives.
  testing::TempDir quiet;
  Transcript start_only = run_in(quiet, {});
  EXPECT_EQ(data_files(data_), data_files(quiet));
  EXPECT_EQ(out.count("event"), start_only.count("event"));
  EXPECT_EQ(out.count("window"), start_only.count("window"));
}

TEST_F(HarnessTest, AcceptedArgumentsReachTheBody) {
  // An unknown member is ignored; the largest game id is one.
  Transcript out = run({request(1, "get_install", R"({"gameId": 7, "extra": true})"),
                        request(2, "set_last_selected_game", R"({"gameId": 4294967295})")});
  for (int id : {1, 2}) {
    const Json* reply = out.reply(id);
    ASSERT_TRUE(reply) << id;
    // Answered by the body (a value or an AppError object), never refused as a call.
    EXPECT_TRUE(reply->contains("ok") || (*reply)["err"].is_object()) << reply->dump();
  }
}

// A previous launcher's game with an odd language imports alongside the others; a valid legacy
// language arrives in the record as it was; the one rule for a record's language refuses an odd
// one from save_install; "" clears the default install folder.
TEST_F(HarnessTest, AnOddLegacyLanguageImportsAloneAndAValidOneArrivesAsItWas) {
  testing::TempDir legacy;
  const auto folder = legacy.path() / "Velkarune Launcher";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "config.json") << fmt::format(
      R"({{"settings": {{"language": "es", "gameSettings": {{
          "1": {{"installPath": "{0}/one", "language": ""}},
          "2": {{"installPath": "{0}/two", "language": "esES"}}}}}}}})",
      legacy.path().string());
  extra_env_ = {"APPDATA=" + legacy.path().string()};
  Transcript status = run({request(1, "legacy_status")});
  const Json* listed = status.reply(1);
  ASSERT_TRUE(listed && listed->contains("ok")) << (listed ? listed->dump() : "no reply");
  Json plans = Json::array();
  for (const Json& game : (*listed)["ok"]["games"]) {
    plans.push_back({{"gameId", game["gameId"]},
                     {"installPath", game["installPath"]},
                     {"executable", "Wow.exe"},
                     {"language", game["language"]},
                     {"dataVersion", game["dataVersion"]}});
  }
  ASSERT_EQ(plans.size(), 2u);

  // apply_migration is a task: the records are read by a later run.
  Transcript import = run({request(1, "apply_migration", Json{{"plans", plans}}.dump())});
  const Json* applied = import.reply(1);
  ASSERT_TRUE(applied && applied->contains("ok")) << (applied ? applied->dump() : "no reply");
  EXPECT_EQ((*applied)["ok"], Json::parse(R"({"imported": 2, "failedGameIds": []})"));

  Transcript out = run({
      request(2, "get_install", R"({"gameId": 1})"),
      request(3, "get_install", R"({"gameId": 2})"),
      request(4, "save_install",
              R"({"gameId": 3, "installPath": "/g", "executable": "Wow.exe", "language": "enus"})"),
      request(5, "set_default_install_dir", R"({"value": "/srv/games"})"),
      request(6, "set_default_install_dir", R"({"value": ""})"),
      request(7, "get_default_install_dir"),
  });
  for (auto [id, language] : {std::pair{2, "enUS"}, {3, "esES"}}) {
    const Json* record = out.reply(id);
    ASSERT_TRUE(record && record->contains("ok")) << id;
    EXPECT_EQ((*record)["ok"]["language"], language) << record->dump();
  }
  const Json* refused = out.reply(4);
  ASSERT_TRUE(refused && refused->contains("err"));
  EXPECT_NE(refused->dump().find("save_install: `language` must be a game language code"),
            std::string::npos)
      << refused->dump();
  for (int id : {5, 6}) {
    ASSERT_TRUE(out.reply(id) && out.reply(id)->contains("ok")) << id;
  }
  ASSERT_TRUE(out.reply(7));
  EXPECT_EQ((*out.reply(7))["ok"], nullptr);
}

TEST_F(HarnessTest, ATaskRefusalArrivesLikeAMainOne) {
  Transcript out =
      run({request(1, "open_locate_window_cmd", R"({"gameId": -1})"),
           request(2, "scan_install_path",
                   R"({"installPath": "/x", "manifest": [{"path": "a", "sha256": "ff"}]})")});
  ASSERT_TRUE(out.reply(1) && out.reply(2));
  EXPECT_EQ((*out.reply(1))["err"],
            "invalid args `gameId` for command `open_locate_window_cmd`: invalid value: "
            "integer -1, expected an unsigned 32-bit integer");
  EXPECT_EQ(
      (*out.reply(2))["err"],
      "invalid args `manifest` for command `scan_install_path`: element 0: missing field `size`");
}

// Every file and folder below root with the bytes of each file.
std::map<std::string, std::string> disk_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    out[name] =
        entry.is_regular_file() ? testing::read_text(entry.path()) : std::string("<folder>");
  }
  return out;
}

// A value each argument kind accepts; the path kinds get a real folder.
Json plain_argument(ipc::ArgKind kind, const std::string& folder) {
  switch (kind) {
    case ipc::ArgKind::Text:
      return "enUS";
    case ipc::ArgKind::Path:
      return folder;
    case ipc::ArgKind::Name:
      return "Wow.exe";
    case ipc::ArgKind::Language:
      return "enUS";
    case ipc::ArgKind::U32:
      return 1;
    case ipc::ArgKind::Boolean:
      return true;
    case ipc::ArgKind::Texts:
      return Json::array();
    case ipc::ArgKind::Manifest:
      return Json::array();
    case ipc::ArgKind::ImportPlans:
      return Json::array();
    default:
      return nullptr;  // the optional kinds
  }
}

// The same kind holding a NUL; for manifests and import plans, inside an element.
Json nul_argument(ipc::ArgKind kind, const std::string& nul_path) {
  switch (kind) {
    case ipc::ArgKind::Manifest:
      return Json::array({Json::array({std::string("Cache\0/x", 8), "ff", 1})});
    case ipc::ArgKind::ImportPlans:
      return Json::array({{{"gameId", 1},
                           {"installPath", nul_path},
                           {"executable", "Wow.exe"},
                           {"language", "enUS"}}});
    default:
      return nul_path;
  }
}

bool takes_paths(ipc::ArgKind kind) {
  return kind == ipc::ArgKind::Path || kind == ipc::ArgKind::OptionalPath ||
         kind == ipc::ArgKind::Name || kind == ipc::ArgKind::OptionalSubfolder ||
         kind == ipc::ArgKind::Manifest || kind == ipc::ArgKind::ImportPlans;
}

TEST_F(HarnessTest, APathHoldingANulIsRefusedBeforeAnyFileWork) {
  // The system reads a path up to its first NUL: "games/\0game" would reach "games/" itself.
  testing::TempDir disk;
  const std::filesystem::path game = disk / "games/game";
  testing::write_text(game / "Cache/x.wdb", "cache");
  testing::write_text(game / "Wow.exe", "exe");
  testing::write_text(game / "WTF/Config.wtf", "SET locale \"enUS\"\n");
  testing::write_text(disk / "exports/old.zip", "the old archive");
  const std::string nul_above = (disk / "games").string() + "/" + std::string("\0game", 5);
  // Records stored before: one whose install path holds a NUL, one whose PTR folder does.
  Json installs{
      {"1", {{"install_path", nul_above}, {"executable", "Wow.exe"}, {"language", "enUS"}}},
      {"2",
       {{"install_path", game.string()},
        {"executable", "Wow.exe"},
        {"language", "enUS"},
        {"ptr", {{"executable", "WowT.exe"}, {"subfolder", std::string("\0", 1)}}}}}};
  testing::write_text(data_ / "com.velkarune.launcher/installs.json", installs.dump());
  const auto before = disk_snapshot(disk.path());

  struct Sent {
    std::string cmd, key;
  };
  std::vector<Sent> sent;
  std::vector<std::string> requests;
  for (const ipc::CommandSpec& spec : ipc::command_table()) {
    for (const ipc::InputSpec& tested : spec.input_list()) {
      if (!takes_paths(tested.kind)) continue;
      Json args = Json::object();
      for (const ipc::InputSpec& input : spec.input_list()) {
        if (input.kind == ipc::ArgKind::State) continue;
        Json value = &input == &tested ? nul_argument(input.kind, nul_above)
                                       : plain_argument(input.kind, game.string());
        if (!value.is_null()) args[std::string(input.key)] = std::move(value);
      }
      requests.push_back(Json{{"id", int(sent.size())}, {"cmd", spec.name}, {"args", args}}.dump());
      sent.push_back({std::string(spec.name), std::string(tested.key)});
    }
  }
  ASSERT_GE(sent.size(), 15u);
  const int uninstall = int(sent.size());
  requests.push_back(request(uninstall, "uninstall_game", R"({"gameId": 1, "removeFiles": true})"));
  requests.push_back(
      request(uninstall + 1, "uninstall_game_ptr", R"({"gameId": 2, "removeFiles": true})"));
  Transcript out = run(requests);

  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Json* reply = out.reply(int(i));
    ASSERT_TRUE(reply) << sent[i].cmd;
    EXPECT_EQ(
        reply->value("err", Json()),
        Json({{"code", "invalid_input"},
              {"message",
               fmt::format("invalid input: {}: `{}` holds a NUL character, which no path may hold",
                           sent[i].cmd, sent[i].key)},
              {"errorId", nullptr}}))
        << sent[i].cmd << " " << sent[i].key << ": " << reply->dump();
  }
  // A stored path holding a NUL names no folder: the records go, the folders stay.
  for (int id : {uninstall, uninstall + 1}) {
    ASSERT_TRUE(out.reply(id));
    EXPECT_TRUE(out.reply(id)->contains("ok")) << out.reply(id)->dump();
  }
  EXPECT_EQ(disk_snapshot(disk.path()), before);
}

TEST_F(HarnessTest, ExitsAtTheEndOfInputAfterEveryTaskReplied) {
  std::vector<std::string> requests;
  const std::string args =
      Json{{"installPath", data_.path().string()}, {"manifest", Json::array()}}.dump();
  for (int id = 0; id < 40; ++id) requests.push_back(request(id, "scan_install_path", args));
  Transcript out = run(requests);
  EXPECT_EQ(out.status, 0);
  for (int id = 0; id < 40; ++id) EXPECT_TRUE(out.reply(id)) << id;
  EXPECT_EQ(out.count("id"), 40);
}

// The processes of this user whose command line holds the argument.
std::vector<int> processes_with_argument(const std::string& argument) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');) {
      if (arg == argument) found.push_back(std::stoi(name));
    }
  }
  return found;
}

TEST_F(HarnessTest, TheAgentItStartedEndsWithItAtTheEndOfInput) {
  const std::uint16_t port = testing::free_loopback_port();
  extra_env_ = {fmt::format("VELKARUNE_AGENT_RPC_PORT={}", port)};
  Transcript out = run({request(1, "aria2_version")});
  EXPECT_EQ(out.status, 0);
  ASSERT_TRUE(out.reply(1));
  ASSERT_TRUE(out.reply(1)->contains("ok")) << out.reply(1)->dump();
  // A zombie has an empty command line, so only a live agent is found.
  EXPECT_EQ(processes_with_argument(fmt::format("--rpc-listen-port={}", port)), std::vector<int>{});
  EXPECT_TRUE(testing::loopback_port_is_free(port));
}

TEST_F(HarnessTest, WindowOperationsAreLinesBeforeTheReplyOfTheirCall) {
  Transcript out = run({request(1, "open_main_window_cmd")});
  auto created = std::find_if(out.lines.begin(), out.lines.end(), [](const Json& line) {
    return line.value("window", "") == "create_window" && line.value("label", "") == "main";
  });
  ASSERT_NE(created, out.lines.end());
  EXPECT_EQ((*created)["detail"]["page"], "src/windows/main/main.html");
  EXPECT_FALSE(created->contains("error"));
  auto reply = std::find_if(out.lines.begin(), out.lines.end(),
                            [](const Json& line) { return line.contains("id"); });
  EXPECT_LT(created, reply);
}

TEST_F(HarnessTest, HostileTextFormsAreAnsweredUnderTheCallersIdAndTouchNothing) {
  // Lines as a page or a hand could write them (JSON.stringify writes a lone surrogate escape for a
  // text cut inside an emoji); nothing here can be built as a Json value first.
  const std::vector<std::string> lines{
      R"({"id": 1, "cmd": "get_install", "args": {"gameId": 1e400}})",
      R"({"id": 2, "cmd": "scan_install_path", "args": {"installPath": "/x", "manifest": [{"path": "a", "sha256": "ff", "size": 1, "size": 2}]}})",
      R"({"id": 3, "cmd": "set_locale", "args": {"locale": "fr", "locale": "en"}})",
      R"({"id": 4, "cmd": "apply_migration", "args": {"plans": [{"gameId": 1, "installPath": "/g", "executable": "Wow.exe", "language": "enUS", "language": "frFR"}]}})",
      R"({"id": 5, "cmd": "start_install", "args": {"gameId": 7, "manifest": [["a", "ff", 1e999]]}})",
      R"({"id": 6, "cmd": "set_locale", "args": {"locale": "x\ud800"}, "ignored": 1e400})",
  };
  Transcript out = run(lines);
  EXPECT_EQ(out.status, 0);
  const std::map<int, std::string> refusals{
      {1,
       "invalid args `gameId` for command `get_install`: invalid value: a number out of range, "
       "expected a finite number"},
      {2,
       "invalid args `manifest` for command `scan_install_path`: element 0: duplicate field "
       "`size`"},
      {3, "invalid args `locale` for command `set_locale`: duplicate field `locale`"},
      {4,
       "invalid args `plans` for command `apply_migration`: element 0: duplicate field `language`"},
      {5,
       "invalid args `manifest` for command `start_install`: element 0: element 2: invalid value: "
       "a number out of "
       "range, expected a finite number"},
  };
  for (const auto& [id, refusal] : refusals) {
    const Json* reply = out.reply(id);
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ((*reply)["err"], refusal) << id;
  }
  // The text is read with U+FFFD in place of the lone surrogate and the body answers (no such
  // locale) under the call's id; a fault outside the arguments refuses nothing.
  const Json* mended = out.reply(6);
  ASSERT_TRUE(mended);
  EXPECT_EQ((*mended)["err"]["code"], "invalid_input") << mended->dump();
  EXPECT_NE((*mended)["err"]["message"].get<std::string>().find("x\uFFFD"), std::string::npos)
      << mended->dump();
  for (const Json& line : out.lines)
    EXPECT_EQ(line.dump().find("json.exception"), std::string::npos) << line.dump();
  // Refused calls wrote nothing: no store file beyond what the start alone writes.
  testing::TempDir quiet;
  run_in(quiet, {});
  EXPECT_EQ(data_files(data_), data_files(quiet));
}

TEST_F(HarnessTest, LinesThatAreNoRequestAreAnswered) {
  Transcript out = run({"not json", R"({"id": 5, "args": {}})", "", R"({"id": 6, "cmd": "Nope"})"});
  EXPECT_EQ(out.status, 0);
  ASSERT_EQ(out.count("id"), 3);
  // The start's window lines come first; the first reply is the one to "not json".
  auto first = std::find_if(out.lines.begin(), out.lines.end(),
                            [](const Json& line) { return line.contains("id"); });
  EXPECT_TRUE((*first)["id"].is_null());
  EXPECT_TRUE((*first)["err"].get<std::string>().starts_with("invalid request: "));
  EXPECT_EQ((*out.reply(5))["err"], "invalid request: expected an object with a string \"cmd\"");
  EXPECT_EQ((*out.reply(6))["err"], "Command Nope not found");
}

}  // namespace
}  // namespace velkarune
