#include "game/launch_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/unicode.h"
#include "fakes/game/launch_world.h"
#include "fakes/game/pe_image_builder.h"
#include "platform/hex_text.h"
#include "platform/proc_files.h"
#include "settings/service.h"
#include "support/eventually.h"
#include "system/commands.h"

namespace velkarune::game {
namespace {

namespace fs = std::filesystem;
using testing::LaunchWorld;

// Stores the executable's name as given, without a look at the folder, so that a test can record
// another spelling, a missing file or an empty name. The PTR part, the autologin switch and
// last_played keep their defaults until a test sets them.
GameInstall record_at(const fs::path& folder, std::string executable, std::string extra_args = "") {
  GameInstall install;
  install.install_path = folder.string();
  install.executable = std::move(executable);
  install.language = "enUS";
  install.extra_args = std::move(extra_args);
  return install;
}

// The first element is the program that was started: the game itself, or Wine when the game went
// through it. A launch entry whose argv is not a list of strings throws here and so fails the
// test.
std::vector<std::string> argv_of(const nlohmann::json& launch) {
  return launch["argv"].get<std::vector<std::string>>();
}

// Holds what the launch tests share: the world, the log capture and a WINEPREFIX of their own. The
// game folder and the prefix both have a space in their names, so a path that is split or quoted
// wrongly on its way to the game shows up in the compared arguments.
class Launch : public ::testing::Test {
 protected:
  // The members are built before this body runs, so prefix() can already ask the world for its
  // temp folder. The last argument replaces a WINEPREFIX inherited from the environment, which
  // would otherwise change the expected start requests.
  Launch() { ::setenv("WINEPREFIX", prefix().c_str(), 1); }
  // The variable belongs to the whole process, so it is taken away before the temp folder it
  // points into goes with the world.
  ~Launch() override { ::unsetenv("WINEPREFIX"); }
  fs::path game_folder() const { return world_.fixture.temp() / "Game Folder"; }
  fs::path prefix() const { return world_.fixture.temp() / "wine prefix"; }
  // The stand-in game as record 5 on the Wine road: the stand-in Wine and a helper file in a bin
  // folder, which the stand-in Wine records its helper runs in (install_fake_wine).
  fs::path windows_game_with_fake_wine() {
    testing::install_standin(game_folder(), "Wow.exe");
    world_.put_record(5, record_at(game_folder(), "Wow.exe"));
    const fs::path bin = world_.fixture.temp() / "bin";
    // The helper's path must be set and its file written before install_fake_wine, which is handed
    // that path to tell a helper run from a game run. Tests use the returned folder to read
    // "helper-request" and to write "helper-report" and "helper-exit".
    world_.wine_helper = bin / "velkarune-wine-helper.exe";
    testing::write_text(*world_.wine_helper, "helper");
    world_.processes->wine = testing::install_fake_wine(bin, *world_.wine_helper);
    return bin;
  }
  // The order of these two members counts: the capture begins once the world stands and ends
  // before the world is taken down.
  LaunchWorld world_;
  log::Capture logs_;
};

TEST_F(Launch, PlainRoadStartsTheExecutableWithItsArgumentsInTheInstallFolder) {
  const auto exe = testing::install_standin(game_folder(), "Wow.exe");
  // The record spells the executable differently; the folder's spelling is started.
  world_.put_record(7, record_at(game_folder(), "wow.EXE", "  -console \t\u3000-windowed  "));
  // A descriptor the launcher forgot to mark close-on-exec must not reach the game.
  const int leaked = ::open("/dev/null", O_RDONLY);

  // A null supportsAutologin counts as no support, so this launch takes the plain road, as the
  // absent ticket request and WEB_TOKEN confirm below.
  auto reply = world_.call("launch_game", {{"gameId", 7}, {"supportsAutologin", nullptr}});
  ::close(leaked);
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, nullptr);

  auto launches = testing::standin_launches(game_folder());
  ASSERT_EQ(launches.size(), 1u);
  // The recorded arguments are split at Unicode white space: the blanks at both ends vanish, and
  // the run of space, tab and U+3000 in the middle is one separator. That leaves two arguments
  // after the executable's path.
  EXPECT_EQ(argv_of(launches[0]),
            (std::vector<std::string>{exe.string(), "-console", "-windowed"}));
  EXPECT_EQ(launches[0]["cwd"], game_folder().string());
  EXPECT_EQ(launches[0]["own_session"], false);
  // Without O_CLOEXEC an open descriptor survives exec, so the one opened above would be listed
  // here unless the start itself closed it. Standard input, output and error are what the game may
  // keep.
  EXPECT_EQ(launches[0]["open_fds"], nlohmann::json::array({0, 1, 2}));
  EXPECT_TRUE(world_.service.requests_for("GetWowLoginTicket").empty());
  EXPECT_FALSE(world_.registry_value("WEB_TOKEN"));

  auto changes = world_.events("game:running_changed", 2);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].dump(), R"({"game_id":7,"running":true})");
  EXPECT_EQ(changes[1].dump(), R"({"game_id":7,"running":false})");
  EXPECT_EQ(world_.call("get_running_games", Json::object()).value.dump(), "[]");

  const auto played = get_install_record(world_.fixture.stores(), 7)->last_played;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // last_played is in whole Unix seconds. The tolerance of a minute covers the time between the
  // stamp and this reading on a slow machine.
  EXPECT_NEAR(static_cast<double>(played), static_cast<double>(now), 60.0);

  bool logged = false;
  for (const auto& r : logs_.records()) {
    if (r.message != "Launching game") continue;
    logged = true;
    EXPECT_EQ(r.target, "velkarune_launcher_lib::game::service");
    // An assertion rather than an expectation, because the lines below index into the fields and
    // would read past the end of a shorter list.
    ASSERT_EQ(r.fields.size(), 4u);
    EXPECT_EQ(r.fields[1].value, "Live");
    EXPECT_EQ(r.fields[3].value, R"(["-console","-windowed"])");
  }
  // The loop alone would also pass if no such record had been logged.
  EXPECT_TRUE(logged);
}

TEST_F(Launch, AutologinSwitchedOffInTheRecordTakesThePlainRoad) {
  testing::install_standin(game_folder(), "Wow.exe");
  auto install = record_at(game_folder(), "Wow.exe");
  // The record's switch wins over the caller's supportsAutologin: the launch below says true, yet
  // no ticket is asked for and no login value is written.
  install.disable_autologin = true;
  world_.put_record(3, install);

  ASSERT_TRUE(world_.call("launch_game", {{"gameId", 3}, {"supportsAutologin", true}}).ok);
  auto launches = testing::standin_launches(game_folder());
  ASSERT_EQ(launches.size(), 1u);
  // One element means the executable alone; on the ticket road -launcherlogin would follow it.
  EXPECT_EQ(argv_of(launches[0]).size(), 1u);
  EXPECT_TRUE(world_.service.requests_for("GetWowLoginTicket").empty());
  EXPECT_FALSE(world_.registry_value("CONNECTION_STRING"));
  EXPECT_TRUE(world_.wait_until_idle());
}

TEST_F(Launch, TicketRoadWritesTheProtectedTicketAndStartsWithLauncherLogin) {
  const auto exe = testing::install_standin(game_folder(), "Wow.exe");
  world_.put_record(5, record_at(game_folder(), "Wow.exe", "  -a   -b "));

  auto reply = world_.call("launch_game",
                           {{"gameId", 5}, {"supportsAutologin", true}, {"proxyRussian", true}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();

  // Before any login the service receives the default token twice, then the proxy flag.
  auto requests = world_.service.requests_for("GetWowLoginTicket");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Json::parse(requests[0].body)["params"].dump(),
            R"(["default-token-0","default-token-0",true])");

  EXPECT_EQ(world_.registry_value("CONNECTION_STRING"),
            platform::registry_string("127.0.0.1:3724"));
  EXPECT_EQ(world_.registry_value("GAME_ACCOUNT"),
            (platform::RegistryValue{platform::RegistryType::String, {0, 0}}));
  auto token = world_.registry_value("WEB_TOKEN");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->type, platform::RegistryType::Binary);
  // Decrypting needs the same entropy that protected the ticket, so getting "standin-ticket" back
  // shows that both the entropy and the stored bytes are right, and not just that something binary
  // was written.
  auto clear = world_.protector->unprotect(token->data, kTicketEntropy);
  ASSERT_TRUE(clear) << clear.error();
  EXPECT_EQ(std::string(clear->begin(), clear->end()), "standin-ticket");
  // The ticket never reaches the disk in the clear.
  const auto hive =
      testing::read_text(world_.fixture.data_dir() / "registry" / "HKEY_CURRENT_USER.json");
  EXPECT_EQ(hive.find("standin-ticket"), std::string::npos);
  // Searched a second time as hex, since binary data kept in a text file could show the ticket in
  // that form. The 14 is the length of "standin-ticket" without its terminator.
  EXPECT_EQ(hive.find(platform::to_hex(
                std::span(reinterpret_cast<const std::uint8_t*>("standin-ticket"), 14))),
            std::string::npos);

  auto launches = testing::standin_launches(game_folder());
  ASSERT_EQ(launches.size(), 1u);
  // The launcher's own switch comes before the player's arguments, and the repeated blanks in "
  // -a   -b " leave no empty arguments behind.
  EXPECT_EQ(argv_of(launches[0]),
            (std::vector<std::string>{exe.string(), "-launcherlogin", "-a", "-b"}));
  EXPECT_EQ(launches[0]["cwd"], fs::canonical(game_folder()).string());
  // A ticket road start gets a session of its own, while the plain road leaves the game in the
  // launcher's session.
  EXPECT_EQ(launches[0]["own_session"], true);
  EXPECT_EQ(launches[0]["open_fds"], nlohmann::json::array({0, 1, 2}));
  for (const auto& r : logs_.records()) {
    if (r.message == "spawn Wow.exe (CreateProcessW)") {
      EXPECT_EQ(r.target, "velkarune_launcher_lib::game::wow_launch");
      // The logged command line is text in the Windows manner: the path is quoted and the extra
      // arguments are trimmed at the ends but keep their inner blanks. The argv checked above is
      // split, so the two differ for the same record.
      EXPECT_EQ(r.fields[2].value, "\"" + exe.string() + "\" -launcherlogin -a   -b");
    }
    // Neither the ticket nor the token is ever logged.
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find("standin-ticket"), std::string::npos);
  }
  EXPECT_EQ(world_.events("game:running_changed", 2).size(), 2u);
}

// Takes one launch through three failures, each a step further along the road: the service
// refuses, its answer cannot be read, and the ticket cannot be protected. A scripted reply serves
// a single request, so the third launch gets the usual ticket again.
TEST_F(Launch, TicketRoadFailuresAnswerTheirErrorAndStartNothing) {
  testing::install_standin(game_folder(), "Wow.exe");
  world_.put_record(5, record_at(game_folder(), "Wow.exe"));
  const Json args = {{"gameId", 5}, {"supportsAutologin", true}};

  world_.service.script("GetWowLoginTicket", testing::ScriptedReply::error(17, "ticket refused"));
  auto refused = world_.call("launch_game", args);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value.dump(),
            R"({"code":"api","message":"api error 17: ticket refused","errorId":17})");

  // LoginTicket is a number where text is needed, so reading the reply fails. The check below
  // covers the start of the message alone, because the rest is the JSON library's wording.
  world_.service.script("GetWowLoginTicket", testing::ScriptedReply::result(
                                                 {{"LoginTicket", 5}, {"PortalAddress", "x"}}));
  auto malformed = world_.call("launch_game", args);
  EXPECT_EQ(malformed.value["code"], "internal");
  EXPECT_TRUE(malformed.value["message"].get<std::string>().starts_with("internal: json: "))
      << malformed.value.dump();

  world_.keys->failure = "the Secret Service is not running";
  auto unprotected = world_.call("launch_game", args);
  EXPECT_EQ(unprotected.value["message"],
            "internal: CryptProtectData failed: the Secret Service is not running");
  world_.keys->failure.reset();

  // Protecting the ticket comes before the first registry write. That is why even the third
  // failure, which already had a ticket in hand, leaves no CONNECTION_STRING behind.
  EXPECT_FALSE(world_.registry_value("CONNECTION_STRING"));
  EXPECT_TRUE(world_.processes->requests().empty());
  EXPECT_TRUE(world_.fixture.shell().events().empty());
}

TEST_F(Launch, RegistryFailuresStopTheRoadAndKeepWhatWasWritten) {
  testing::install_standin(game_folder(), "Wow.exe");
  world_.put_record(5, record_at(game_folder(), "Wow.exe"));
  const Json args = {{"gameId", 5}, {"supportsAutologin", true}};
  // The failing registries below wrap this one, so the values they let through can still be read
  // from the world afterwards.
  auto inner = world_.registry;

  struct Case {
    std::string fail;  // empty: the key cannot be created
    std::string message;
  };
  for (const auto& c :
       {Case{"",
             "RegCreateKeyEx HKCU\\Software\\Velkarune Servers Game\\Battle.net\\Launch "
             "Options\\WoW: "
             "Permission denied (os error 13)"},
        Case{"GAME_ACCOUNT", "set GAME_ACCOUNT: No space left on device (os error 28)"}}) {
    // Copies the world's platform and swaps the registry alone. The launch must then be called
    // directly with a tracker built on that copy, since world_.call would use the world's own
    // tracker and registry.
    game::LaunchPlatform platform = world_.tracker->platform();
    platform.registry = std::make_shared<testing::FailingRegistry>(inner, c.fail);
    auto tracker = std::make_shared<LaunchTracker>(platform);
    auto answer =
        world_.fixture.run(launch_game(world_.fixture.app(), world_.api, tracker,
                                       LaunchRequest{.game_id = 5, .supports_autologin = true}));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), AppError::internal(c.message));
  }
  // The value before the failed one stays; the one after was never written.
  EXPECT_EQ(world_.registry_value("CONNECTION_STRING"),
            platform::registry_string("127.0.0.1:3724"));
  // The values are written in the order CONNECTION_STRING, GAME_ACCOUNT, WEB_TOKEN. In the first
  // case the key is never created and nothing is written; in the second the first value goes in,
  // the next one fails with error 28 and the token is not reached.
  EXPECT_FALSE(world_.registry_value("WEB_TOKEN"));
  EXPECT_TRUE(world_.processes->requests().empty());
}

TEST_F(Launch, AFailedStartRetriesThroughTheShellWithWineOrRefusesElevation) {
  const fs::path exe = game_folder() / "Wow.exe";
  testing::write_pe_image(exe);
  world_.put_record(5, record_at(game_folder(), "Wow.exe", "-x"));
  const Json args = {{"gameId", 5}, {"supportsAutologin", true}};
  const fs::path bin = world_.fixture.temp() / "bin";
  world_.wine_helper = bin / "velkarune-wine-helper.exe";
  testing::write_text(*world_.wine_helper, "helper");
  const auto wine = testing::install_fake_wine(bin, *world_.wine_helper);

  // The start through Wine fails; the shell's start runs it through Wine again in the game's
  // prefix.
  world_.processes->wine = wine;
  // Just the next spawn fails, so the retry a moment later can succeed. The failed attempt is
  // still listed among the requests, which is why two are expected for one launch.
  world_.processes->fail_next_spawn(ENOEXEC);
  auto opened = world_.call("launch_game", args);
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  auto requests = world_.processes->requests();
  ASSERT_EQ(requests.size(), 2u);
  const fs::path cwd = fs::canonical(game_folder());
  const std::vector<std::string> in_prefix{"WINEPREFIX=" + prefix().string()};
  // Wine is the program here and the game's path its first argument. Both attempts must be equal
  // in full, so a retry that lost the working folder, the session or the prefix would fail the
  // comparison.
  const platform::SpawnRequest through_wine{
      wine, {exe.string(), "-launcherlogin", "-x"}, cwd, true, in_prefix};
  EXPECT_EQ(requests[0], through_wine);
  EXPECT_EQ(requests[1], through_wine);
  auto launches = testing::standin_launches(game_folder());
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["via_wine"], true);
  EXPECT_TRUE(
      logs_.contains(log::Level::Warn, "CreateProcessW failed, retrying via ShellExecuteW (open)"));
  EXPECT_TRUE(logs_.contains(log::Level::Info, "spawn Wow.exe (ShellExecuteExW)"));
  // Waits for the first game's exit event now, so that the count of two at the end of the test is
  // settled and cannot still be growing.
  EXPECT_TRUE(world_.wait_until_idle());

  // EPERM is handled unlike ENOEXEC: it is logged as the elevation error and the launch ends with
  // a refusal.
  world_.processes->fail_next_spawn(EPERM);
  EXPECT_EQ(world_.call("launch_game", args).value["message"],
            "internal: ShellExecuteExW (runas) failed: the game asks for elevated rights, and no "
            "game runs as root");
  EXPECT_TRUE(logs_.contains(
      log::Level::Warn,
      "CreateProcessW returned ERROR_ELEVATION_REQUIRED, retrying via ShellExecuteW (runas)"));
  // Only the start through Wine was tracked.
  EXPECT_EQ(world_.events("game:running_changed").size(), 2u);
}

TEST_F(Launch, WithWineTheHelperGetsTheTicketOnItsInputAndTheGameStartsInItsPrefix) {
  const fs::path bin = windows_game_with_fake_wine();

  auto reply = world_.call("launch_game", {{"gameId", 5}, {"supportsAutologin", true}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  auto hex = [](std::string_view text) {
    return platform::to_hex(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  // The ticket is on the helper's input only; its command line names the helper alone.
  EXPECT_EQ(testing::read_text(bin / "helper-request"),
            "argv=" + world_.wine_helper->string() + "\nWINEPREFIX=" + prefix().string() +
                "\nWINEDEBUG=-all\n" + "key " + hex(kLaunchOptionsKey) + "\ndescription " +
                hex("DaZirorure") + "\nentropy 3b19d07a5e62c48f91ad07e3b5d2681c\n" + "text " +
                hex("CONNECTION_STRING") + " " + hex("127.0.0.1:3724") + "\ntext " +
                hex("GAME_ACCOUNT") + " \nprotect " + hex("WEB_TOKEN") + " " +
                hex("standin-ticket") + "\nend\n");
  // Nothing went to the launcher's own hive.
  EXPECT_FALSE(fs::exists(world_.fixture.data_dir() / "registry"));
  auto requests = world_.processes->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The game must run in the prefix the helper wrote to, or it would not find its login values.
  EXPECT_EQ(requests[0].environment, std::vector<std::string>{"WINEPREFIX=" + prefix().string()});
  EXPECT_EQ(testing::standin_launches(game_folder()).size(), 1u);
  EXPECT_TRUE(world_.wait_until_idle());
}

// Feeds the launcher one helper report and exit code after another and checks the error made of
// them. In whatever way the helper fails, the road must end before the game is started.
TEST_F(Launch, TheHelpersFailuresAnswerTheirTextAndStartNoGame) {
  const fs::path bin = windows_game_with_fake_wine();
  auto hex = [](std::string_view text) {
    return platform::to_hex(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };

  struct Case {
    std::string report;
    std::string exit;
    std::string message;
  };
  const std::string key = "Software\\Velkarune Servers Game\\Battle.net\\Launch Options\\WoW";
  // A well-formed "error" line is turned into the text of the step it names, with the Windows code
  // kept: "error protect 87" gives GetLastError=87. The system's message comes as hex, and when it
  // is empty, as after 1021, "unknown error" takes its place. With no report the exit code is all
  // there is to tell, and "hello" shows that exit code 0 does not make up for a report that cannot
  // be read.
  for (const auto& c : {
           Case{"error protect 87", "1", "CryptProtectData failed (GetLastError=87)"},
           Case{"error create_key 5 " + hex("Access denied."), "1",
                "RegCreateKeyEx HKCU\\" + key + ": Access denied. (os error 5)"},
           Case{"error set_value " + hex("WEB_TOKEN") + " 1021 ", "1",
                "set WEB_TOKEN: unknown error (os error 1021)"},
           Case{"", "3",
                "CryptProtectData failed: the Wine helper ended without a report (exit code: 3)"},
           Case{"error request incomplete", "2",
                "CryptProtectData failed: the Wine helper refused its request: incomplete"},
           Case{"hello", "0",
                "CryptProtectData failed: the Wine helper answered an unreadable report: hello"},
       }) {
    // Both files are written anew for each case, so nothing of the case before remains. The empty
    // report gets no line break either, so that the file is truly empty.
    testing::write_text(bin / "helper-report", c.report.empty() ? "" : c.report + "\n");
    testing::write_text(bin / "helper-exit", c.exit);
    EXPECT_EQ(
        world_.call("launch_game", {{"gameId", 5}, {"supportsAutologin", true}}).value["message"],
        "internal: " + c.message);
  }
  EXPECT_TRUE(world_.processes->requests().empty());
  EXPECT_TRUE(world_.fixture.shell().events().empty());
}

// Children of this process started as the stand-in Wine, reaped or not (a zombie keeps its name).
std::vector<pid_t> fake_wine_children() {
  std::vector<pid_t> out;
  // With an error code the listing is empty, rather than an exception, if /proc cannot be opened.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string stat = platform::read_proc_file(entry.path() / "stat");
    // A process name may itself hold brackets or blanks, so the fields are counted from the last
    // closing bracket.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(wine)") == std::string::npos) continue;
    int parent = 0;
    // After the bracket come the state and the parent's id: in "123 (wine) S 77 ..." the S is
    // skipped and 77 is read. Comparing it with this process keeps other Wine programs on the
    // machine out of the result.
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == ::getpid()) {
      // The folder's name is the process id. Entries such as "self" do not get this far, as they
      // stand for the test process, which is not its own parent, so the conversion meets numbers
      // alone.
      out.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return out;
}

TEST_F(Launch, TheHelperStartedBeforeATicketThatNeverCameGetsNoRequestAndIsEnded) {
  const fs::path bin = windows_game_with_fake_wine();

  // Two ways to be left without a ticket: the service refuses, or it answers something that cannot
  // be read. The helper is already started in both, so both must clean it up.
  for (const auto& reply :
       {testing::ScriptedReply::error(17, "ticket refused"),
        testing::ScriptedReply::result({{"LoginTicket", 5}, {"PortalAddress", "x"}})}) {
    // Removes what the pass before may have left, since an old file would be taken for this pass's
    // request. It is no error if there is none.
    fs::remove(bin / "helper-request");
    world_.service.script("GetWowLoginTicket", reply);
    EXPECT_FALSE(world_.call("launch_game", {{"gameId", 5}, {"supportsAutologin", true}}).ok);
    // Killed at any point of its start, it never read a request.
    const std::string request =
        fs::exists(bin / "helper-request") ? testing::read_text(bin / "helper-request") : "";
    // The file may exist with the lines the fake Wine writes about its own start. "key " opens the
    // part that comes from the launcher, so its absence shows that no request arrived.
    EXPECT_EQ(request.find("key "), std::string::npos) << request;
    // Zombies count as children here, so an empty list means the helper was not just killed but
    // also waited for by the time the command had answered.
    EXPECT_EQ(fake_wine_children(), std::vector<pid_t>{});
  }
  EXPECT_EQ(world_.service.requests_for("GetWowLoginTicket").size(), 2u);
  EXPECT_TRUE(world_.processes->requests().empty());
}

TEST_F(Launch, AWindowsGameWithoutWineOrWithoutTheHelperAsksNoTicketAndStartsNothing) {
  // The length is given because the text ends in a NUL byte, which a plain literal would drop. The
  // leading "MZ" is enough to have the file treated as a Windows program.
  testing::write_text(game_folder() / "Wow.exe", std::string("MZ\x90\0", 4));
  world_.put_record(5, record_at(game_folder(), "Wow.exe"));
  const Json args = {{"gameId", 5}, {"supportsAutologin", true}};

  EXPECT_EQ(world_.call("launch_game", args).value["message"],
            "internal: CryptProtectData failed: the game is a Windows program and no Wine is "
            "installed to run it "
            "(VELKARUNE_WINE, else wine on PATH)");
  // Wine is there now but no helper path is set. This case and the one before are found out
  // without asking the service, so no ticket is spent on a launch that cannot happen.
  world_.processes->wine = testing::install_standin(world_.fixture.temp() / "bin", "wine");
  EXPECT_EQ(world_.call("launch_game", args).value["message"],
            "internal: CryptProtectData failed: the launcher's Wine helper "
            "velkarune-wine-helper.exe is not installed "
            "beside the launcher");
  // A helper path that is set but leads to no file passes the early checks, so this launch does
  // ask for its ticket before it fails.
  world_.wine_helper = world_.fixture.temp() / "gone" / "velkarune-wine-helper.exe";
  EXPECT_EQ(world_.call("launch_game", args).value["message"],
            "internal: CryptProtectData failed: the Wine helper " + world_.wine_helper->string() +
                " is missing");

  EXPECT_TRUE(world_.service.requests_for("GetWowLoginTicket").size() ==
              1u);  // only the last, whose helper vanished
  EXPECT_TRUE(world_.processes->requests().empty());
  EXPECT_FALSE(fs::exists(world_.fixture.temp() / "bin" / "standin-launches"));
}

// Real files and real starts: a file that cannot start goes to Wine only when it is a Windows
// program (its "MZ" image), on either road.
TEST_F(Launch, OnlyAWindowsProgramThatCannotStartIsHandedToWine) {
  const fs::path exe = game_folder() / "Wow.exe";
  testing::write_pe_image(exe);  // mode 0644: the system refuses to run it (EACCES)
  const fs::path script = game_folder() / "run.sh";
  testing::write_text(script, "#!/bin/sh\nexit 0\n");  // a native game left without its execute bit
  world_.put_record(2, record_at(game_folder(), "Wow.exe"));
  world_.put_record(3, record_at(game_folder(), "run.sh"));
  const fs::path wine = testing::install_standin(world_.fixture.temp() / "bin", "wine");
  const std::string no_wine =
      "the game is a Windows program and no Wine is installed to run it (VELKARUNE_WINE, else wine "
      "on PATH)";

  EXPECT_EQ(world_.call("launch_game", {{"gameId", 2}}).value["message"],
            "internal: spawn " + exe.string() + ": " + no_wine);
  world_.processes->wine = wine;
  // Wine is installed by now, yet the script has no "MZ" image, so the launch reports the system's
  // own refusal instead of handing the file to Wine.
  EXPECT_EQ(world_.call("launch_game", {{"gameId", 3}}).value["message"],
            "internal: spawn " + script.string() + ": Permission denied (os error 13)");
  // The ticket road's shell start answers the file's own error too.
  const Json ticket_launch = {{"gameId", 3}, {"supportsAutologin", true}};
  // A complete Wine setup stands ready for the ticket road as well, so the error below cannot come
  // from a missing Wine or helper.
  world_.wine_helper = world_.fixture.temp() / "helper bin" / "velkarune-wine-helper.exe";
  testing::write_text(*world_.wine_helper, "helper");
  world_.processes->wine =
      testing::install_fake_wine(world_.fixture.temp() / "helper bin", *world_.wine_helper);
  EXPECT_EQ(world_.call("launch_game", ticket_launch).value["message"],
            "internal: ShellExecuteExW (open) failed: Permission denied (os error 13)");
  EXPECT_EQ(world_.events("game:running_changed").size(), 0u);

  world_.processes->wine = wine;
  ASSERT_TRUE(world_.call("launch_game", {{"gameId", 2}}).ok);
  auto launches = testing::standin_launches(game_folder());
  ASSERT_EQ(launches.size(), 1u);
  // On the plain road the start is tried directly first and then through Wine, with the game's
  // path as Wine's argument. The record has no extra arguments, so nothing follows.
  EXPECT_EQ(argv_of(launches[0]), (std::vector<std::string>{wine.string(), exe.string()}));
  EXPECT_EQ(launches[0]["via_wine"], true);
  EXPECT_EQ(launches[0]["own_session"], false);
  EXPECT_TRUE(world_.wait_until_idle());
}

TEST_F(Launch, ResolutionFailuresNameWhatIsMissing) {
  const fs::path folder = game_folder();
  testing::install_standin(folder, "Wow.exe");
  // The name exists but is a folder, so resolving has to look for a regular file and not just for
  // an entry with that name.
  fs::create_directories(folder / "Ptr" / "WowT.exe");  // a folder, not a file
  auto with_ptr = record_at(folder, "Wow.exe");
  with_ptr.ptr = GamePtrInstall{.executable = "WowT.exe", .subfolder = "ptr"};
  // Copied after the PTR part was filled in and before its executable is cleared, so record 5
  // differs from record 4 in that one field.
  auto empty_ptr = with_ptr;
  empty_ptr.ptr->executable.clear();
  world_.put_record(1, record_at(folder, "Wow.exe"));
  world_.put_record(2, record_at(folder, ""));
  world_.put_record(3, record_at(folder, "Gone.exe"));
  world_.put_record(4, with_ptr);
  world_.put_record(5, empty_ptr);

  struct Case {
    std::uint32_t id;
    GameVariant variant;
    std::string message;
  };
  // Each case stops at a different check: no record, no PTR part, no PTR executable, no live
  // executable, and a recorded name with no file behind it. The last one also shows that the
  // message uses the folder's spelling on disk, "Ptr", although the record says "ptr".
  for (const auto& c : {
           Case{9, GameVariant::Live, "game 9 not installed"},
           Case{1, GameVariant::Ptr,
                "game 1 has no PTR install — download it via the launcher first"},
           Case{5, GameVariant::Ptr, "PTR install record has no executable — please re-download"},
           Case{2, GameVariant::Live,
                "install record has no executable — please re-locate the game"},
           Case{3, GameVariant::Live, "executable Gone.exe no longer exists at " + folder.string()},
           Case{4, GameVariant::Ptr,
                "executable WowT.exe no longer exists at " + (folder / "Ptr").string()},
       }) {
    auto resolved = resolve_install_executable(world_.fixture.stores(), c.id, c.variant);
    ASSERT_FALSE(resolved.ok()) << c.message;
    EXPECT_EQ(resolved.error(), AppError::invalid_input(c.message));
  }
  // Through the command: a PTR launch without a PTR asks nothing and writes nothing.
  auto reply =
      world_.call("launch_game", {{"gameId", 1}, {"variant", "ptr"}, {"supportsAutologin", true}});
  EXPECT_EQ(reply.value["code"], "invalid_input");
  EXPECT_TRUE(world_.service.requests().empty());
  EXPECT_TRUE(world_.processes->requests().empty());
  // The executable is resolved before the launch is stamped, so a launch that fails here does not
  // count as played.
  EXPECT_EQ(get_install_record(world_.fixture.stores(), 1)->last_played, 0u);
}

TEST_F(Launch, AnExecutableInAFolderOfTheInstallIsFoundThereAndNamedAsRecorded) {
  const fs::path folder = game_folder();
  testing::install_standin(folder / "Bin", "Run.sh");
  // This file exists and can be run, so records 3 and 4 are refused for where it lies and not
  // because it is missing.
  testing::install_standin(folder.parent_path(), "outside.sh");
  world_.put_record(1, record_at(folder, "bin/run.sh"));
  world_.put_record(2, record_at(folder, "bin/gone.sh"));
  world_.put_record(3, record_at(folder, "../outside.sh"));
  world_.put_record(4, record_at(folder, folder.parent_path().string() + "/outside.sh"));

  auto found = resolve_install_executable(world_.fixture.stores(), 1, GameVariant::Live);
  ASSERT_TRUE(found.ok()) << app_error_display(found.error());
  // Both parts of "bin/run.sh" are matched without regard to case, and the answer carries the
  // spelling on disk. The install folder stays the first part of the result; "Bin" is not merged
  // into it.
  EXPECT_EQ(*found, (ResolvedExecutable{folder, "Bin/Run.sh"}));
  // What the record holds is named, folder part included; nothing outside the install is run.
  for (const auto& [id, recorded] :
       {std::pair{2u, std::string("bin/gone.sh")}, std::pair{3u, std::string("../outside.sh")},
        std::pair{4u, folder.parent_path().string() + "/outside.sh"}}) {
    auto refused = resolve_install_executable(world_.fixture.stores(), id, GameVariant::Live);
    ASSERT_FALSE(refused.ok()) << recorded;
    EXPECT_EQ(refused.error(),
              AppError::invalid_input(
                  fmt::format("executable {} no longer exists at {}", recorded, folder.string())));
  }
}

TEST_F(Launch, PtrLaunchStartsInThePtrFolderAndStampsThePtr) {
  fs::create_directories(game_folder() / "PTR");
  const auto exe = testing::install_standin(game_folder() / "PTR", "WowT.exe");
  auto install = record_at(game_folder(), "Wow.exe", "-live-only");
  // The PTR part has its own executable, folder and arguments. The folder is recorded as "ptr" but
  // is "PTR" on disk, and "-live-only" from the live install must not turn up in the arguments
  // below.
  install.ptr = GamePtrInstall{.executable = "WowT.exe", .subfolder = "ptr", .extra_args = "-ptr"};
  world_.put_record(4, install);

  ASSERT_TRUE(world_.call("launch_game", {{"gameId", 4}, {"variant", "ptr"}}).ok);
  auto launches = testing::standin_launches(game_folder() / "PTR");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(argv_of(launches[0]), (std::vector<std::string>{exe.string(), "-ptr"}));
  auto stored = get_install_record(world_.fixture.stores(), 4);
  // The live stamp stays at zero: playing the PTR counts for the PTR alone.
  EXPECT_EQ(stored->last_played, 0u);
  EXPECT_GT(stored->ptr->last_played, 0u);
  EXPECT_TRUE(world_.wait_until_idle());
}

TEST_F(Launch, AGameAlreadyRunningStartsAgainAndTheFirstExitStopsIt) {
  testing::install_standin(game_folder(), "Wow.exe");
  testing::configure_standin(game_folder(), "stay=1\n");
  world_.put_record(8, record_at(game_folder(), "Wow.exe"));
  ASSERT_TRUE(world_.call("launch_game", {{"gameId", 8}}).ok);
  ASSERT_TRUE(world_.call("launch_game", {{"gameId", 8}}).ok);
  auto copies = testing::standin_launches(game_folder(), 2);
  EXPECT_EQ(copies.size(), 2u);
  EXPECT_EQ(world_.call("get_running_games", Json::object()).value.dump(), "[8]");
  // The second start adds no event, because the game was already reported as running: two copies,
  // one "running":true.
  EXPECT_EQ(world_.events("game:running_changed").size(), 1u);

  testing::stop_standins(game_folder());
  EXPECT_TRUE(world_.wait_until_idle());
  auto changes = world_.events("game:running_changed", 2);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1]["running"], false);
  // The test goes on at the first exit; a copy that had not yet seen the stop file would find
  // the folder gone with the fixture and run on, holding the test run's output open.
  for (const auto& copy : copies) ::kill(copy["pid"].get<pid_t>(), SIGKILL);
}

TEST_F(Launch, TheFilesOfAGameStayWhileASecondCopyRunsAfterTheFirstEnded) {
  system::register_commands(world_.dispatcher);
  testing::install_standin(game_folder(), "Wow.exe");
  testing::configure_standin(game_folder(), "stay=1\n");
  testing::write_text(game_folder() / "Cache" / "a.wdb", "held by the game");
  world_.put_record(8, record_at(game_folder(), "Wow.exe"));
  ASSERT_TRUE(world_.call("launch_game", {{"gameId", 8}}).ok);
  ASSERT_TRUE(world_.call("launch_game", {{"gameId", 8}}).ok);
  auto copies = testing::standin_launches(game_folder(), 2);
  ASSERT_EQ(copies.size(), 2u);

  // The first copy ends: the pages are told the game stopped, though the second still runs.
  ASSERT_EQ(::kill(copies[0]["pid"].get<pid_t>(), SIGKILL), 0);
  auto changes = world_.events("game:running_changed", 2);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].dump(), R"({"game_id":8,"running":false})");
  // The running list follows the first exit, so it is empty while a copy still lives. It therefore
  // cannot decide whether files may be removed; the tracker's count of live copies does that.
  EXPECT_EQ(world_.call("get_running_games", Json::object()).value.dump(), "[]");

  const std::string busy = "the game is running: Device or resource busy (os error 16)";
  EXPECT_EQ(world_.call("uninstall_game", {{"gameId", 8}, {"removeFiles", true}}).value["message"],
            "internal: remove " + game_folder().string() + ": " + busy);
  // This command is given a path and no game id, so the refusal depends on finding the game with
  // live copies that belongs to that folder.
  EXPECT_EQ(
      world_.call("clear_game_cache", {{"installPath", game_folder().string()}}).value["message"],
      "internal: remove " + (game_folder() / "Cache").string() + ": " + busy);
  EXPECT_EQ(testing::read_text(game_folder() / "Cache" / "a.wdb"), "held by the game");
  EXPECT_TRUE(fs::exists(game_folder() / "Wow.exe"));

  // Once the second copy has ended too, both go ahead. (The folder is made again for the stop
  // file should a removal have taken it, so the copy never outlives the test.)
  fs::create_directories(game_folder());
  testing::stop_standins(game_folder());
  // Neither the running list nor the events change when the second copy ends, so the test asks the
  // tracker for live copies instead.
  ASSERT_TRUE(testing::eventually([&] { return !world_.tracker->has_live_copies(8); }));
  // The cache goes first, since the uninstall after it removes the whole folder.
  EXPECT_TRUE(world_.call("clear_game_cache", {{"installPath", game_folder().string()}}).ok);
  EXPECT_FALSE(fs::exists(game_folder() / "Cache"));
  EXPECT_TRUE(world_.call("uninstall_game", {{"gameId", 8}, {"removeFiles", true}}).ok);
  EXPECT_FALSE(fs::exists(game_folder()));
  // The exit of the second copy sent no event of its own, so the count is still the start and the
  // first exit.
  EXPECT_EQ(world_.events("game:running_changed").size(), 2u);
}

TEST_F(Launch, TheLaunchBehaviourKeepsMinimizesOrHidesMain) {
  auto& shell = world_.fixture.shell();
  auto set_behavior = [&](const char* value) {
    auto store = world_.fixture.stores().open(settings::kSettingsFile);
    ASSERT_TRUE(store.ok());
    (*store)->set(settings::keys::kGameLaunchBehavior, value);
  };
  auto apply = [&] {
    // Forgets earlier operations, so the returned names belong to this run alone. The behaviour is
    // applied on the main thread, as are the other changes to the shell in this test.
    shell.clear_log();
    world_.fixture.on_main([&] {
      apply_game_launch_behavior(world_.fixture.app());
      return 0;
    });
    std::vector<std::string> ops;
    for (const auto& op : shell.operations()) ops.push_back(op.name);
    return ops;
  };

  set_behavior("keep_open");
  EXPECT_TRUE(apply().empty());
  set_behavior("minimize");
  EXPECT_EQ(apply(), std::vector<std::string>{"minimize"});
  EXPECT_TRUE(shell.window("main")->minimized);
  set_behavior("minimize_to_tray");
  EXPECT_EQ(apply(), std::vector<std::string>{"hide"});
  // No tray host on the desktop: "to the tray" minimizes, so the player can still reach "main".
  world_.fixture.on_main([&] {
    shell.set_tray_host_present(false);
    return true;
  });
  EXPECT_EQ(apply(), std::vector<std::string>{"minimize"});
  world_.fixture.on_main([&] {
    shell.set_tray_host_present(true);
    return true;
  });

  // The setting is still "minimize_to_tray" and the tray host is back, so this run tries to hide.
  // The failure ends as a warning in the log and does not reach the caller.
  shell.fail("hide", "window is gone");
  apply();
  EXPECT_TRUE(
      logs_.contains(log::Level::Warn, "game-launch-behavior: hide failed: window is gone"));
  set_behavior("minimize");
  shell.fail("minimize", "no window manager");
  apply();
  EXPECT_TRUE(
      logs_.contains(log::Level::Warn, "game-launch-behavior: minimize failed: no window manager"));

  // The failures set above last until they are cleared, and closing the window should not meet
  // them. The setting is still "minimize", so the empty result below is due to the missing window.
  shell.clear_failures();
  world_.fixture.on_main([&] { return shell.close("main").ok(); });
  EXPECT_TRUE(apply().empty());
  EXPECT_TRUE(
      logs_.contains(log::Level::Debug, "apply_game_launch_behavior: main window not found, skip"));
}

TEST_F(Launch, LastPlayedIsSetWithoutNotice) {
  auto install = record_at(game_folder(), "Wow.exe");
  install.ptr = GamePtrInstall{.executable = "WowT.exe", .subfolder = "ptr"};
  world_.put_record(6, install);
  auto& stores = world_.fixture.stores();
  // The extra 900 milliseconds check the rounding: the stamp is cut to 1,700,000,000 and not
  // rounded up to the next second.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) +
                  std::chrono::milliseconds(900);

  set_last_played(stores, 6, GameVariant::Live, at);
  EXPECT_EQ(get_install_record(stores, 6)->last_played, 1'700'000'000u);
  // A clock set before 1970 gives a negative time, which an unsigned stamp would turn into a huge
  // number. It is stored as 0 instead.
  set_last_played(stores, 6, GameVariant::Ptr,
                  std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  EXPECT_EQ(get_install_record(stores, 6)->ptr->last_played, 0u);
  set_last_played(stores, 6, GameVariant::Ptr, at);
  EXPECT_EQ(get_install_record(stores, 6)->ptr->last_played, 1'700'000'000u);
  // Stamping a game without a record is passed over and does not create one.
  set_last_played(stores, 99, GameVariant::Live, at);
  EXPECT_FALSE(get_install_record(stores, 99));
  EXPECT_TRUE(world_.fixture.shell().events().empty());
}

TEST(LaunchText, ArgumentsAndCommandLines) {
  // The no-break space U+00A0 and the ideographic space U+3000 separate arguments just as a tab or
  // a line break does.
  EXPECT_EQ(split_unicode_whitespace("  -a \t\n -b\u00a0-c\u3000"),
            (std::vector<std::string>{"-a", "-b", "-c"}));
  EXPECT_TRUE(split_unicode_whitespace(" \u2003 ").empty());
  // Bytes that are not valid UTF-8 are kept as they are: the lone 0xFF becomes an argument of its
  // own, and the two bytes of the accented letter stay together.
  EXPECT_EQ(split_unicode_whitespace("caf\xc3\xa9 \xff"),
            (std::vector<std::string>{"caf\xc3\xa9", "\xff"}));
  EXPECT_EQ(unicode::trim("\u3000 -a   -b \t"), "-a   -b");

  const fs::path exe = "/games/My Game/Wow.exe";
  // The path is quoted because it may hold blanks. The extra arguments are trimmed at the ends and
  // otherwise passed on unchanged, while blank ones leave no space after -launcherlogin.
  EXPECT_EQ(ticket_command_line(exe, " -a   -b "),
            "\"/games/My Game/Wow.exe\" -launcherlogin -a   -b");
  EXPECT_EQ(ticket_command_line(exe, "  "), "\"/games/My Game/Wow.exe\" -launcherlogin");
  EXPECT_EQ(launcher_login_parameters(""), "-launcherlogin");
  // Without the C++ escapes, \\?\C:\Games becomes C:\Games. A path that lacks this prefix comes
  // back as it was.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Games"), "C:\\Games");
  EXPECT_EQ(strip_verbatim_prefix("/games/x"), "/games/x");
}

}  // namespace
}  // namespace velkarune::game
