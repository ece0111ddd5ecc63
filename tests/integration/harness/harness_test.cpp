// Drives the real launcher-harness process through its standard input and output.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/temp_dir.h"

extern char** environ;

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
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    // The service addresses point at a closed local port: nothing leaves the machine.
    std::vector<std::string> env{
        "XDG_DATA_HOME=" + data.path().string(), "HOME=" + data.path().string(),
        "VELKARUNE_API_URL=http://127.0.0.1:9/rpc", "VELKARUNE_NEWS_BASE_URL=http://127.0.0.1:9",
        "VELKARUNE_DIAGNOSTICS_PROBE_URL=http://127.0.0.1:9/", "VELKARUNE_GEO_URL=http://127.0.0.1:9",
        "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = LAUNCHER_HARNESS_PATH;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);

    std::string input;
    for (const auto& request : requests) input += request + "\n";
    for (std::size_t done = 0; done < input.size();) {
      ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);

    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);

    Transcript result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
      auto line = parse_json(std::string_view(output).substr(start, end - start));
      EXPECT_TRUE(line.ok()) << output.substr(start, end - start);
      if (line) result.lines.push_back(*line);
    }
    EXPECT_EQ(start, output.size()) << "output ends inside a line";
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
};

// One request line; args_text is the argument object as JSON text, or empty for none.
std::string request(int id, std::string_view cmd, std::string_view args_text = {}) {
  Json line{{"id", id}, {"cmd", cmd}};
  if (!args_text.empty()) line["args"] = Json::parse(args_text);
  return line.dump();
}

TEST_F(HarnessTest, UnknownNamesAreRejectedAsSent) {
  Transcript out = run({request(1, "Login"), request(2, "login "), request(3, "get_install", R"({"gameId": 1})")});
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
       "invalid args `gameId` for command `get_install`: command get_install missing required key gameId"},
      {"get_install", R"({"gameId": "7"})", "invalid args `gameId` for command `get_install`: "},
      {"set_last_selected_game", R"({"gameId": 4294967296})", "invalid args `gameId` for command `set_last_selected_game`: "},
      {"set_last_selected_game", R"({"gameId": -1})", "invalid args `gameId` for command `set_last_selected_game`: "},
      {"set_game_data_version", R"({"gameId": 1, "value": 2.0})", "invalid args `value` for command `set_game_data_version`: "},
      {"save_install", "{}",
       "invalid args `gameId` for command `save_install`: command save_install missing required key gameId"},
      {"set_locale", R"({"locale": null})", "invalid args `locale` for command `set_locale`: "},
      {"open_settings_window_cmd", R"({"variant": "LIVE"})", "invalid args `variant` for command `open_settings_window_cmd`: "},
  };
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < cases.size(); ++i) requests.push_back(request(int(i), cases[i].cmd, cases[i].args));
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

TEST_F(HarnessTest, ATaskRefusalArrivesLikeAMainOne) {
  Transcript out = run({request(1, "open_locate_window_cmd", R"({"gameId": -1})"),
                 request(2, "scan_install_path", R"({"installPath": "/x", "manifest": [{"path": "a", "sha256": "ff"}]})")});
  ASSERT_TRUE(out.reply(1) && out.reply(2));
  EXPECT_EQ((*out.reply(1))["err"], "invalid args `gameId` for command `open_locate_window_cmd`: invalid value: "
                                    "integer -1, expected an unsigned 32-bit integer");
  EXPECT_EQ((*out.reply(2))["err"],
            "invalid args `manifest` for command `scan_install_path`: element 0: missing field `size`");
}

TEST_F(HarnessTest, ExitsAtTheEndOfInputAfterEveryTaskReplied) {
  std::vector<std::string> requests;
  const std::string args = Json{{"installPath", data_.path().string()}, {"manifest", Json::array()}}.dump();
  for (int id = 0; id < 40; ++id) requests.push_back(request(id, "scan_install_path", args));
  Transcript out = run(requests);
  EXPECT_EQ(out.status, 0);
  for (int id = 0; id < 40; ++id) EXPECT_TRUE(out.reply(id)) << id;
  EXPECT_EQ(out.count("id"), 40);
}

TEST_F(HarnessTest, WindowOperationsAreLinesBeforeTheReplyOfTheirCall) {
  Transcript out = run({request(1, "open_main_window_cmd")});
  auto created = std::find_if(out.lines.begin(), out.lines.end(), [](const Json& line) {
    return line.value("window", "") == "create_window" && line.value("label", "") == "main";
  });
  ASSERT_NE(created, out.lines.end());
  EXPECT_EQ((*created)["detail"]["page"], "src/windows/main/main.html");
  EXPECT_FALSE(created->contains("error"));
  auto reply = std::find_if(out.lines.begin(), out.lines.end(), [](const Json& line) { return line.contains("id"); });
  EXPECT_LT(created, reply);
}

TEST_F(HarnessTest, LinesThatAreNoRequestAreAnswered) {
  Transcript out = run({"not json", R"({"id": 5, "args": {}})", "", R"({"id": 6, "cmd": "Nope"})"});
  EXPECT_EQ(out.status, 0);
  ASSERT_EQ(out.count("id"), 3);
  // The start's window lines come first; the first reply is the one to "not json".
  auto first = std::find_if(out.lines.begin(), out.lines.end(), [](const Json& line) { return line.contains("id"); });
  EXPECT_TRUE((*first)["id"].is_null());
  EXPECT_TRUE((*first)["err"].get<std::string>().starts_with("invalid request: "));
  EXPECT_EQ((*out.reply(5))["err"], "invalid request: expected an object with a string \"cmd\"");
  EXPECT_EQ((*out.reply(6))["err"], "Command Nope not found");
}

}  // namespace
}  // namespace velkarune
