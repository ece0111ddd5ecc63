/*
 * Runs boot::splash_done against a set-up App on the headless shell and checks which windows
 * remain, the order in which the others close, and what is logged. A test arranges the remembered
 * session and the service's replies before setup(), since the App reads them from then on, and
 * scripts shell failures after it. splash_done then runs on the worker pool while the test thread
 * waits, and the shell's recorded operations are compared as an ordered list. One test starts
 * splash_done before setup() to see it wait.
 */
#include "boot_internal.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "ipc/dispatcher.h"
#include "unit/app/setup_fixture.h"

namespace velkarune {
namespace {

class BootTest : public ::testing::Test {
 protected:
  // The close requests and window creations, in order.
  std::vector<std::string> window_steps() {
    // Focus, show and similar operations are left out, so a list compares openings and closings
    // alone. A close request and the destruction that follows are separate records, which shows
    // that one window is gone before the next is asked to close.
    std::vector<std::string> steps;
    for (const auto& op : s.fx.shell().operations()) {
      if (op.name == "close" || op.name == "create_window" || op.name == "destroyed") {
        steps.push_back(op.name + " " + op.label);
      }
    }
    return steps;
  }

  // Takes the flag from the first matching record. A missing record, or one with other fields,
  // gives nullopt, and nullopt equals neither true nor false, so both kinds of expectation fail
  // when nothing was logged.
  std::optional<bool> logged_restored(const log::Capture& capture) {
    for (const auto& record : capture.records()) {
      if (record.message != "splash_done: session restore") continue;
      EXPECT_EQ(record.target, "velkarune_launcher_lib::windows::commands");
      EXPECT_EQ(record.level, log::Level::Info);
      if (record.fields.size() == 1 && record.fields[0].name == "restored")
        return record.fields[0].value == "true";
    }
    return std::nullopt;
  }

  testing::SetupFixture s;
};

TEST_F(BootTest, ARememberedSessionOpensMainAndClosesTheRestSplashLast) {
  s.remember_session();
  ASSERT_TRUE(s.setup().ok());
  // Set-up creates windows too; without this they would lead the list of steps.
  s.fx.shell().clear_log();
  log::Capture capture;

  ASSERT_TRUE(s.fx.run(boot::splash_done(s.fx.app())).ok());

  EXPECT_EQ(logged_restored(capture), true);
  // "main" is created before the first close and "splash" goes last, so a window exists at every
  // step in between.
  EXPECT_EQ(window_steps(),
            (std::vector<std::string>{"create_window main", "close login", "destroyed login",
                                      "close locate", "destroyed locate", "close install",
                                      "destroyed install", "close settings", "destroyed settings",
                                      "close splash", "destroyed splash"}));
  // Closing "login" and "splash" sends no event; the three child windows send theirs.
  EXPECT_EQ(s.fx.shell().event_names(),
            (std::vector<std::string>{"locate:closed", "install:closed", "settings:closed"}));
  EXPECT_EQ(s.fx.shell().window_labels(), std::vector<std::string>{"main"});
  auto main = s.fx.shell().window("main");
  EXPECT_EQ(main->definition.size, (shell::LogicalSize{1200, 800}));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);  // the child hooks hand the focus back to "main"
  EXPECT_TRUE(s.auth_service()->session());
}

TEST_F(BootTest, WithoutASessionTheLoginWindowIsShown) {
  ASSERT_TRUE(s.setup().ok());
  s.fx.shell().clear_log();
  log::Capture capture;

  ASSERT_TRUE(s.fx.run(boot::splash_done(s.fx.app())).ok());

  EXPECT_EQ(logged_restored(capture), false);
  // "login" is absent from the list: the window that set-up left hidden is shown, neither closed
  // nor created again.
  EXPECT_EQ(window_steps(),
            (std::vector<std::string>{"close locate", "destroyed locate", "close install",
                                      "destroyed install", "close settings", "destroyed settings",
                                      "close splash", "destroyed splash"}));
  EXPECT_EQ(s.fx.shell().window_labels(), std::vector<std::string>{"login"});
  EXPECT_TRUE(s.fx.shell().window("login")->visible);
  EXPECT_TRUE(s.fx.shell().window("login")->focused);
  // With no session remembered, the service is not asked about a token at all.
  EXPECT_TRUE(s.service.requests_for("GetTokenInfo").empty());
}

TEST_F(BootTest, ARestoreThatFailsLeadsToTheLoginWindow) {
  s.remember_session();
  // The session is there, but the service answers 503, so the outcome must match a start without a
  // session.
  s.service.script("GetTokenInfo", testing::ScriptedReply::raw("unavailable", 503));
  ASSERT_TRUE(s.setup().ok());
  log::Capture capture;
  ASSERT_TRUE(s.fx.run(boot::splash_done(s.fx.app())).ok());
  EXPECT_EQ(logged_restored(capture), false);
  EXPECT_EQ(s.fx.shell().window_labels(), std::vector<std::string>{"login"});
  EXPECT_FALSE(s.fx.shell().has_window("main"));
}

TEST_F(BootTest, WaitsForTheAccountStateWhileSetUpIsStillRunning) {
  std::promise<Result<void>> done;
  auto answered = done.get_future();
  // The task is spawned because run() would block this thread before it could reach setup(). The
  // lambda takes parameters instead of captures: a coroutine keeps its parameters in its frame,
  // while captures would die with the temporary lambda.
  s.fx.runtime().spawn([](App& app, std::promise<Result<void>>& out) -> Task<void> {
    out.set_value(co_await boot::splash_done(app));
  }(s.fx.app(), done));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A zero wait only polls. A timeout after the 100 ms pause means that splash_done has not
  // answered yet.
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_TRUE(s.setup().ok());
  EXPECT_TRUE(answered.get().ok());
  EXPECT_TRUE(s.fx.shell().window("login")->visible);
}

TEST_F(BootTest, AMainWindowThatCannotOpenIsLoggedAndTheBootGoesOn) {
  s.remember_session();
  ASSERT_TRUE(s.setup().ok());
  // The failure is tied to the label "main", so other windows are unaffected.
  s.fx.shell().fail("create_window", "no display", "main");
  log::Capture capture;
  ASSERT_TRUE(s.fx.run(boot::splash_done(s.fx.app())).ok());
  EXPECT_TRUE(capture.contains(
      log::Level::Error,
      "splash_done: failed to open main window: internal: window shell: no display"));
  // The login window is no fallback here: the session was restored, so it is closed with the rest
  // although "main" is missing.
  EXPECT_FALSE(s.fx.shell().has_window("login"));
  EXPECT_FALSE(s.fx.shell().has_window("splash"));
}

TEST_F(BootTest, OnlyTheSplashCloseReachesThePage) {
  ASSERT_TRUE(s.setup().ok());
  // Two closes fail, but the result carries the splash error alone; the one for "locate" does not
  // stop the sequence.
  s.fx.shell().fail("close", "locate is busy", "locate");
  s.fx.shell().fail("close", "splash is busy", "splash");
  auto done = s.fx.run(boot::splash_done(s.fx.app()));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(app_error_display(done.error()), "internal: window shell: splash is busy");
  EXPECT_FALSE(s.fx.shell().has_window("install"));  // the later closes still ran
}

TEST_F(BootTest, TheCommandAnswersNull) {
  ASSERT_TRUE(s.setup().ok());
  ipc::Dispatcher dispatcher(s.fx.app());
  boot::register_commands(dispatcher);
  auto [ok, value] = s.fx.call(dispatcher, "splash_done", Json::object(), "splash");
  EXPECT_TRUE(ok);
  // A command without a result still replies, with ok and a JSON null.
  EXPECT_EQ(value, nullptr);
}

}  // namespace
}  // namespace velkarune
