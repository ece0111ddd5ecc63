// Every command of the dispatcher's table, sent hostile forms of each of its arguments through the
// real launcher-harness in a sandbox: the forms come from the argument kinds, so a command or an
// argument added to the table is covered without a line here. Each answer must be an error carrying
// the caller's id (the reader's refusal or invalid input naming the command and the key, as the
// form's row says), no error text may be longer than a bound, and nothing in the sandbox but the
// launcher's log may change. A new form is one more row of kForms.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.h"
#include "ipc/command_table.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"

namespace velkarune {
namespace {

namespace fs = std::filesystem;
using ipc::ArgKind;
using ipc::InputSpec;

// The longest error text any answer may carry: a refusal quotes at most a short prefix of a value.
constexpr std::size_t kErrorBound = 4096;
const std::string kHuge(std::size_t{1} << 20, 'a');

// What the answer to a form must be.
enum class Answer {
  Refusal,       // the dispatcher's refusal string naming the key and the command
  InvalidInput,  // an AppError "invalid_input" whose message names the command and the key
  AnyAnswer,     // the reader takes the form and the body answers: only the id and the bound hold
};

// The sandbox the harness runs in: its data folder, its home and working folder, and a disk with a
// recorded game (and its PTR) and a folder outside it.
struct Sandbox {
  testing::TempDir root;
  fs::path data() const { return root / "data"; }
  fs::path home() const { return root / "home"; }
  fs::path game() const { return root / "disk/games/game"; }
  fs::path elsewhere() const { return root / "disk/elsewhere"; }

  Sandbox() {
    testing::write_text(game() / "Wow.exe", "exe");
    testing::write_text(game() / "WTF/Config.wtf", "SET locale \"enUS\"\n");
    testing::write_text(game() / "Cache/x.wdb", "cache");
    testing::write_text(game() / "_ptr_/WowT.exe", "exe");
    testing::write_text(game() / "_ptr_/WTF/Config.wtf", "SET locale \"enUS\"\n");
    testing::write_text(elsewhere() / "WTF/Config.wtf", "SET portal \"home.example\"\n");
    testing::write_text(elsewhere() / "WowT.exe", "exe");
    fs::create_directories(home());
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    Json installs{
        {"1",
         {{"install_path", game().string()},
          {"executable", "Wow.exe"},
          {"language", "enUS"},
          {"ptr", {{"executable", "WowT.exe"}, {"subfolder", "_ptr_"}, {"version", "1"}}}}}};
    testing::write_text(data() / "com.velkarune.launcher/installs.json", installs.dump());
  }
};

struct Transcript {
  std::map<std::string, Json> replies;  // by id
  int events = 0;
  int status = -1;
};

// Runs the harness on the sandbox in its home folder with the request lines; the lines are written
// from a thread of their own, so a harness that answers while it reads never waits on this test.
Transcript run_harness(const Sandbox& box, const std::vector<std::string>& lines) {
  auto env = testing::HarnessProcess::closed_environment(
      box.data(), {"HOME=" + box.home().string(), "XDG_RUNTIME_DIR=" + (box.root / "run").string(),
                   "XDG_CONFIG_HOME=" + (box.home() / ".config").string(),
                   "WINEPREFIX=" + (box.root / "wine").string(), "VELKARUNE_WINE=/nonexistent/wine",
                   "VELKARUNE_LOG=warn"});
  testing::HarnessProcess harness({LAUNCHER_HARNESS_PATH}, env, box.root / "harness.log",
                                  box.home());
  EXPECT_TRUE(harness.started());
  std::thread writer([&harness, &lines] {
    for (const std::string& line : lines) {
      if (!harness.write(line + "\n")) break;
    }
    harness.close_input();
  });
  Transcript out;
  for (std::string text; harness.read_line(text);) {
    auto line = parse_json(text);
    if (!line) {
      ADD_FAILURE() << "not a JSON line: " << text.substr(0, 200);
      continue;
    }
    if (line->contains("event")) ++out.events;
    if (line->contains("id") && (*line)["id"].is_string())
      out.replies[(*line)["id"].get<std::string>()] = *line;
  }
  writer.join();
  out.status = harness.wait();
  return out;
}

// Every file and folder below the sandbox (the log excepted) with the bytes of each file; links
// are listed with their target, never followed.
std::map<std::string, std::string> snapshot(const Sandbox& box, bool with_data) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(box.root.path());
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(box.root.path());
    const std::string name = relative.string();
    if (name == "harness.log" || name.starts_with("run") || name.find("/logs") != std::string::npos)
      continue;
    if (!with_data && name.starts_with("data")) continue;
    if (it->is_symlink()) {
      out[name] = "<link " + fs::read_symlink(it->path()).string() + ">";
    } else {
      out[name] = it->is_regular_file() ? testing::read_text(it->path()) : std::string("<folder>");
    }
  }
  return out;
}

// A value that each argument kind takes and that no rule refuses; none for optional kinds (left
// out). Booleans are false, so no "remove the files" runs; the manifest is empty, so no download.
std::optional<Json> plain_value(ArgKind kind, const Sandbox& box) {
  switch (kind) {
    case ArgKind::Text:
      return "plain";
    case ArgKind::Path:
      return box.game().string();
    case ArgKind::Name:
      return "Wow.exe";
    case ArgKind::Language:
      return "frFR";
    case ArgKind::U32:
      return 1;
    case ArgKind::Boolean:
      return false;
    case ArgKind::Texts:
      return Json::array({"enUS"});
    case ArgKind::Manifest:
      return Json::array();
    case ArgKind::ImportPlans:
      return Json::array();
    default:
      return std::nullopt;
  }
}

bool is_text_kind(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::Path:
    case ArgKind::Name:
    case ArgKind::Language:
    case ArgKind::OptionalText:
    case ArgKind::OptionalPath:
    case ArgKind::OptionalSubfolder:
      return true;
    default:
      return false;
  }
}
bool is_path_kind(ArgKind kind) { return kind == ArgKind::Path || kind == ArgKind::OptionalPath; }

Json nested(int depth) {
  Json value = Json::array();
  for (int i = 1; i < depth; ++i) value = Json::array({std::move(value)});
  return value;
}

// Values of the wrong JSON type (or out of range) for the kind's reader.
std::vector<Json> wrong_values(ArgKind kind) {
  const Json deep = nested(10000);
  std::vector<Json> values{Json::object(), deep};
  auto add = [&values](std::initializer_list<Json> more) { values.insert(values.end(), more); };
  if (is_text_kind(kind)) add({true, 7, -1, 1.5, Json::array()});
  switch (kind) {
    case ArgKind::U32:
    case ArgKind::OptionalU32:
      add({true, "7", -1, 1.5, 2.0, 4294967296, Json::array()});
      break;
    case ArgKind::Boolean:
    case ArgKind::OptionalBoolean:
      add({"true", 1, 0, Json::array()});
      break;
    case ArgKind::OptionalVariant:
      add({"LIVE", "Ptr", "", 1, true});
      break;
    case ArgKind::Texts:
      add({"enUS", Json::array({1}), Json::array({"a", nullptr})});
      break;
    case ArgKind::Manifest:
      add({"a", Json::array({1}), Json::array({Json::object()}), Json::array({{{"path", "a"}}})});
      break;
    case ArgKind::ImportPlans:
      add({"a", Json::array({1}), Json::array({{{"gameId", 1}}})});
      break;
    default:
      break;
  }
  return values;
}

Json plan(const std::string& install_path, const std::string& executable,
          const std::string& language) {
  return Json::array({{{"gameId", 9},
                       {"installPath", install_path},
                       {"executable", executable},
                       {"language", language}}});
}

// Values that the reader takes and a rule of the kind refuses.
std::vector<Json> ruled_out_values(ArgKind kind, const Sandbox& box) {
  const std::string nul_path = box.game().string() + std::string("/\0x", 3);
  switch (kind) {
    case ArgKind::Path:
      return {nul_path, "", "games/game", "../up", "./x.zip", "~/Games", kHuge};
    case ArgKind::OptionalPath:  // "" is no value, as absent and null are
      return {nul_path, "games/game", "../up", "./x.zip", "~/Games", kHuge};
    case ArgKind::Name:
      return {std::string("Wow\0.exe", 8)};
    case ArgKind::OptionalSubfolder:
      return {"../../../../elsewhere",
              "../elsewhere",
              "a/../../x",
              "..\\..\\x",
              ".",
              "",
              "/",
              box.elsewhere().string(),
              std::string("_ptr_\0x", 7),
              "../" + kHuge};
    case ArgKind::Language:
      return {"enUS\"\nSET portal \"evil.example",
              "enUS\n",
              "",
              "en",
              "enus",
              "ENUS",
              "en-US",
              "enUSA",
              std::string("en\0S", 4),
              kHuge};
    case ArgKind::Manifest:
      return {Json::array({Json::array({std::string("Cache\0/x", 8), "ff", 1})})};
    case ArgKind::ImportPlans:
      return {plan("games/game", "Wow.exe", "enUS"), plan("", "Wow.exe", "enUS"),
              plan(nul_path, "Wow.exe", "enUS"),
              plan(box.game().string(), std::string("W\0.exe", 6), "enUS")};
    default:
      return {};
  }
}

// A value of 1 MiB that the reader and every rule take; inside the sandbox where it is a path.
std::vector<Json> huge_values(ArgKind kind, const Sandbox& box) {
  if (is_path_kind(kind)) return {(box.root / "disk" / kHuge).string()};
  if (kind == ArgKind::Language || kind == ArgKind::OptionalSubfolder) return {};  // refused above
  if (is_text_kind(kind)) return {kHuge};
  if (kind == ArgKind::Texts) return {Json::array({kHuge})};
  return {};
}

std::string member(std::string_view key, const Json& value) {
  return Json(key).dump() + ": " + value.dump();
}

std::vector<std::string> members_of(const std::vector<Json>& values, const InputSpec& input) {
  std::vector<std::string> out;
  for (const Json& value : values) out.push_back(member(input.key, value));
  return out;
}

// One hostile form: the members the tested argument sends instead of its plain value, as JSON
// text (empty: the key is left out), one request each; none when the form does not apply to the
// argument's kind.
struct Form {
  const char* name;
  std::function<std::vector<std::string>(const InputSpec&, const Sandbox&)> members;
  Answer answer;
  bool touches_nothing = true;  // false: the body may run and write in the data folder
};

const std::vector<Form>& forms() {
  static const std::vector<Form> rows{
      {"missing",
       [](const InputSpec& in, const Sandbox&) {
         return ipc::is_optional(in.kind) ? std::vector<std::string>{}
                                          : std::vector<std::string>{""};
       },
       Answer::Refusal},
      {"null",
       [](const InputSpec& in, const Sandbox&) {
         return ipc::is_optional(in.kind) ? std::vector<std::string>{} : members_of({nullptr}, in);
       },
       Answer::Refusal},
      {"wrong type",
       [](const InputSpec& in, const Sandbox&) { return members_of(wrong_values(in.kind), in); },
       Answer::Refusal},
      {"ruled out",
       [](const InputSpec& in, const Sandbox& box) {
         return members_of(ruled_out_values(in.kind, box), in);
       },
       Answer::InvalidInput},
      {"huge",
       [](const InputSpec& in, const Sandbox& box) {
         return members_of(huge_values(in.kind, box), in);
       },
       Answer::AnyAnswer, false},
      // Forms no Json value can hold, written as a page's JSON.stringify or a hand would.
      {"out of range",
       [](const InputSpec& in, const Sandbox&) {
         return std::vector<std::string>{Json(in.key).dump() + ": 1e400"};
       },
       Answer::Refusal},
      {"given twice",
       [](const InputSpec& in, const Sandbox& box) {
         const auto value = plain_value(in.kind, box);
         if (!value) return std::vector<std::string>{};
         return std::vector<std::string>{member(in.key, *value) + ", " + member(in.key, *value)};
       },
       Answer::Refusal},
      {"lone surrogate in a path",
       [](const InputSpec& in, const Sandbox&) {
         if (!is_path_kind(in.kind)) return std::vector<std::string>{};
         return std::vector<std::string>{Json(in.key).dump() + R"(: "\ud800")"};
       },
       Answer::InvalidInput},
      {"lone surrogate",
       [](const InputSpec& in, const Sandbox&) {
         if (!is_text_kind(in.kind) || is_path_kind(in.kind)) return std::vector<std::string>{};
         return std::vector<std::string>{Json(in.key).dump() + R"(: "x\ud800")"};
       },
       Answer::AnyAnswer, false},
  };
  return rows;
}

struct Sent {
  std::string cmd, key, form, members;
  Answer answer;
};

// The requests of every form that touches nothing (or of every one that may), each argument of
// each command in turn, the other arguments plain.
std::vector<Sent> requests_for(const Sandbox& box, bool touching, std::vector<std::string>& lines) {
  std::vector<Sent> sent;
  for (const ipc::CommandSpec& spec : ipc::command_table()) {
    for (const InputSpec& tested : spec.input_list()) {
      if (tested.kind == ArgKind::State) continue;
      for (const Form& form : forms()) {
        if (form.touches_nothing == touching) continue;
        for (const std::string& members : form.members(tested, box)) {
          std::vector<std::string> parts;
          for (const InputSpec& input : spec.input_list()) {
            if (input.kind == ArgKind::State) continue;
            if (&input == &tested) {
              if (!members.empty()) parts.push_back(members);
            } else if (auto value = plain_value(input.kind, box)) {
              parts.push_back(member(input.key, *value));
            }
          }
          std::string args = "{";
          for (std::size_t i = 0; i < parts.size(); ++i) args += (i ? ", " : "") + parts[i];
          args += "}";
          const std::string id = fmt::format("{}#{}", sent.size(), spec.name);
          lines.push_back(fmt::format(R"({{"id": {}, "cmd": {}, "args": {}}})", Json(id).dump(),
                                      Json(spec.name).dump(), args));
          sent.push_back({std::string(spec.name), std::string(tested.key), form.name,
                          members.substr(0, 120), form.answer});
        }
      }
    }
  }
  return sent;
}

// The error text of an answer (a refusal string or an AppError's message); none for a success.
std::optional<std::string> error_text(const Json& reply) {
  if (!reply.contains("err")) return std::nullopt;
  const Json& err = reply["err"];
  if (err.is_string()) return err.get<std::string>();
  return err.value("message", err.dump());
}

void check_answers(const std::vector<Sent>& sent, const Transcript& out) {
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Sent& s = sent[i];
    const std::string where = fmt::format("{} `{}` ({}: {})", s.cmd, s.key, s.form, s.members);
    auto found = out.replies.find(fmt::format("{}#{}", i, s.cmd));
    if (found == out.replies.end()) {
      ADD_FAILURE() << where << ": no answer with the caller's id";
      continue;
    }
    const Json& reply = found->second;
    const auto text = error_text(reply);
    if (text) EXPECT_LE(text->size(), kErrorBound) << where << ": " << text->substr(0, 300);
    switch (s.answer) {
      case Answer::Refusal:
        ASSERT_TRUE(reply.contains("err") && reply["err"].is_string())
            << where << ": " << reply.dump().substr(0, 300);
        EXPECT_TRUE(
            text->starts_with(fmt::format("invalid args `{}` for command `{}`: ", s.key, s.cmd)))
            << where << ": " << text->substr(0, 300);
        break;
      case Answer::InvalidInput:
        ASSERT_TRUE(reply.contains("err") && reply["err"].is_object())
            << where << ": " << reply.dump().substr(0, 300);
        EXPECT_EQ(reply["err"].value("code", ""), "invalid_input")
            << where << ": " << text->substr(0, 300);
        EXPECT_TRUE(text->starts_with(fmt::format("invalid input: {}: `{}` ", s.cmd, s.key)))
            << where << ": " << text->substr(0, 300);
        break;
      case Answer::AnyAnswer:
        break;
    }
  }
}

// Sends every form of one class (those that touch nothing, or those whose body may write in the
// data folder) to every argument and checks the answers and the sandbox, the data folder included
// for the first class.
void check_forms(bool touching) {
  Sandbox box;
  (void)run_harness(box, {});  // what a start alone writes is no change of the calls
  const auto before = snapshot(box, !touching);
  std::vector<std::string> lines;
  const auto sent = requests_for(box, touching, lines);
  ASSERT_GT(sent.size(), touching ? 20u : 500u);
  Transcript out = run_harness(box, lines);
  EXPECT_EQ(out.status, 0);
  check_answers(sent, out);
  if (!touching) EXPECT_EQ(out.events, 0);
  EXPECT_EQ(snapshot(box, !touching), before);
}

TEST(HostileArguments, EveryCommandRefusesEveryHostileFormAndTouchesNothing) { check_forms(false); }

// A plan whose language is no game language code imports alone, with the default language; the
// text never reaches a Config.wtf.
TEST(HostileArguments, AnImportPlansLanguageThatIsNoCodeNeverReachesTheGameFolder) {
  Sandbox box;
  const std::string injected = "enUS\"\nSET portal \"evil.example";
  const std::vector<std::string> lines{
      Json{{"id", "import"},
           {"cmd", "apply_migration"},
           {"args", {{"plans", plan(box.game().string(), "Wow.exe", injected)}}}}
          .dump()};
  Transcript out = run_harness(box, lines);
  ASSERT_TRUE(out.replies.contains("import"));
  EXPECT_TRUE(out.replies["import"].contains("ok")) << out.replies["import"].dump();
  EXPECT_FALSE(testing::any_file_holds(box.game(), "evil.example"));
}

TEST(HostileArguments, AMegabyteValueComesBackAsAShortPrefixAndNothingOutsideTheDataFolderChanges) {
  check_forms(true);
}

// A PTR subfolder stored before the install checked it, or one that is a link out of the install
// folder: no command acts in the folder it leads to.
TEST(HostileArguments, AStoredPtrSubfolderThatLeavesTheInstallFolderIsRefused) {
  Sandbox box;
  fs::create_symlink(box.elsewhere(), box.game() / "link");
  Json installs = Json::object();
  for (const auto& [id, subfolder] : {std::pair{"2", "../../elsewhere"}, {"3", "link"}}) {
    installs[id] = {
        {"install_path", box.game().string()},
        {"executable", "Wow.exe"},
        {"language", "enUS"},
        {"ptr", {{"executable", "WowT.exe"}, {"subfolder", subfolder}, {"version", "1"}}}};
  }
  testing::write_text(box.data() / "com.velkarune.launcher/installs.json", installs.dump());
  const auto before = snapshot(box, false);
  std::vector<std::string> lines;
  for (int game : {2, 3}) {
    lines.push_back(Json{{"id", fmt::format("language {}", game)},
                         {"cmd", "set_game_ptr_language"},
                         {"args", {{"gameId", game}, {"language", "frFR"}}}}
                        .dump());
    lines.push_back(
        Json{{"id", fmt::format("launch {}", game)},
             {"cmd", "launch_game"},
             {"args", {{"gameId", game}, {"variant", "ptr"}, {"supportsAutologin", false}}}}
            .dump());
  }
  // Removing the PTR's files removes a link there, never what it leads to; a subfolder that climbs
  // out is refused.
  lines.push_back(Json{{"id", "uninstall 2"},
                       {"cmd", "uninstall_game_ptr"},
                       {"args", {{"gameId", 2}, {"removeFiles", true}}}}
                      .dump());
  Transcript out = run_harness(box, lines);
  for (const auto& [id, reply] : out.replies) {
    const std::string text = error_text(reply).value_or("(answered success)");
    EXPECT_NE(text.find("is not a folder inside the install folder"), std::string::npos)
        << id << ": " << text;
  }
  EXPECT_EQ(out.replies.size(), 5u);
  EXPECT_EQ(snapshot(box, false), before);
}

}  // namespace
}  // namespace velkarune
