// The bridge in real web views: test pages call commands and framework operations through the
// injected transport and read back what the launcher answered.
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "core/json_internal.h"
#include "core/logging.h"
#include "integration/shell/gui_support.h"
#include "shell/bridge.h"

namespace velkarune::testing {
namespace {

using shell::ApplicationContext;

// Each test starts from a fresh Rig: SetUp registers command bodies with its dispatcher, then the
// test opens windows and drives their pages with eval. A call started that way is answered later,
// so its outcome is read by id through result. The slow task answers without a pause unless a test
// clears task_released before making the call.
class BridgeGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback changes the shell's options, so the grant has to be made here; the operation
    // itself can be added further down, once the rig's shell exists.
    rig = std::make_unique<Rig>(shared_context(), shared_runtime(),
                                [](shell::GtkShellOptions& options) {
                                  // An operation that streams through a channel, granted to "main"
                                  // only for this test.
                                  options.permissions.allowed["plugin:test|channel"] = {
                                      shell::CommandGrant{true, {"main"}, {}}};
                                });
    // A fixed answer many tests use as a round trip: reading "fr" back shows that the page's call
    // was accepted, run and answered.
    rig->dispatcher->set_main_body(
        "get_locale", [](const ipc::CommandContext&, const ipc::Args&) -> ipc::CommandResult {
          return OrderedJson("fr");
        });
    // The error text carries the argument back, so gameId 5 gives "another:5" and shows that both
    // the argument and the error record made the trip.
    rig->dispatcher->set_main_body(
        "uninstall_game_ptr",
        [](const ipc::CommandContext&, const ipc::Args& args) -> ipc::CommandResult {
          return AppError::invalid_input("another:" + std::to_string(args.u32("gameId")));
        });
    // The slow task, under a task of main's list and one of login's.
    for (const char* task : {"get_all_realms", "get_total_online_player_count"}) {
      // One body serves both names, so a test can hold a call open from either window while the
      // rest of the fixture stays the same.
      rig->dispatcher->set_task_body(
          task, [this](ipc::CommandContext, ipc::Args) -> Task<ipc::CommandResult> {
            // Raised before the wait, so a test can be sure the call is in flight before it
            // reloads or closes the window that made it.
            task_started = true;
            while (!task_released) co_await Runtime::sleep(std::chrono::milliseconds(5));
            // Raised before the answer is returned: seeing it true means the wait is over, not
            // that a page has been given the answer.
            task_finished = true;
            co_return OrderedJson("done on a worker");
          });
    }
    // A reference into the rig's shell, which the operation below also captures; it is valid as
    // long as this rig is, and a test that replaces the rig loses the operation with it.
    shell::Bridge& bridge = rig->shell->bridge();
    bridge.add_operation(
        "plugin:test|channel", [&bridge](const shell::OperationCall& call, shell::Respond respond) {
          // A call without onEvent reads as null here, and a call from which no channel id can be
          // read is refused before a thread is started.
          auto id = shell::ChannelSender::channel_id(call.args.value("onEvent", Json()));
          if (!id) return respond(false, OrderedJson("no channel"));
          // The sender is tied to the window that made the call as well as to the id, so the
          // messages go to the page that asked.
          shell::ChannelSender sender = bridge.channel(call.window, *id);
          // From another thread, as a download's progress would come.
          std::thread([sender]() mutable {
            // Sends 0 to 49, and the end after them makes 51 records in total, the number the
            // channel test waits for.
            for (int i = 0; i < 50; ++i) sender.send(OrderedJson(i));
            sender.end();
          }).join();
          // The thread has been joined by now, so the sends and the end were all issued before the
          // operation answers.
          respond(true, OrderedJson(nullptr));
        });
  }

  // A test that needs other options resets this and builds another; bodies set on the old
  // dispatcher do not carry over and must be set again.
  std::unique_ptr<Rig> rig;
  // These flags are atomic because the slow task can run on another thread than the test that
  // polls them.
  std::atomic<bool> task_started = false;
  std::atomic<bool> task_finished = false;
  // The slow task answers once a test lets it go.
  std::atomic<bool> task_released = true;
};

// Sends eleven calls first and reads the answers afterwards by id, so calls of different kinds are
// pending together and each answer must find its own call.
TEST_F(BridgeGui, PageGetsResultsAppErrorsAndPlainRefusals) {
  rig->open_test_window("main");
  auto call = [&](const std::string& id, const std::string& cmd, const std::string& args) {
    // The trailing "true" gives the script a plain value, so this checks that the call was started
    // and not how it was answered. A failed ASSERT here leaves the lambda, not the test.
    ASSERT_TRUE(
        rig->eval("main", "shellTest.call('" + id + "', '" + cmd + "', " + args + "), true"));
  };
  call("locale", "get_locale", "{}");
  call("error", "uninstall_game_ptr", "{gameId: 5, removeFiles: false}");
  call("unknown", "no_such_command", "{}");
  // Text where the body reads a number: the call must come back as a refusal instead of reaching
  // the page as "another:..." or not at all.
  call("badargs", "uninstall_game_ptr", "{gameId: 'five', removeFiles: false}");
  call("task", "get_all_realms", "{}");
  call("show", "plugin:window|show", "{label: 'main'}");
  call("exit", "plugin:process|exit", "{}");
  call("message", "plugin:dialog|message", "{}");
  call("version", "plugin:app|version", "{}");
  call("identifier", "plugin:app|identifier", "{}");
  call("maximized", "plugin:window|is_maximized", "{label: 'main'}");

  EXPECT_EQ(rig->result("main", "locale"), Json({{"ok", true}, {"value", "fr"}}));
  // The error is built with the same functions the launcher uses, then sorted, because the page's
  // answer is compared as Json while the record is made in ordered form.
  Json expected_error = to_sorted(app_error_to_json(AppError::invalid_input("another:5")));
  EXPECT_EQ(rig->result("main", "error"), Json({{"ok", false}, {"value", expected_error}}));
  EXPECT_EQ(rig->result("main", "unknown"),
            Json({{"ok", false}, {"value", "Command no_such_command not found"}}));
  // The wording of a bad argument's refusal is left open; the test asks for a failed answer whose
  // value is plain text, not an error record.
  Json bad = rig->result("main", "badargs");
  EXPECT_EQ(bad["ok"], false);
  EXPECT_TRUE(bad["value"].is_string()) << bad.dump();
  EXPECT_EQ(rig->result("main", "task"), Json({{"ok", true}, {"value", "done on a worker"}}));
  // This refusal and the two after it differ from "not found" above: a call that is not granted
  // names the ACL, an unknown command does not.
  EXPECT_EQ(rig->result("main", "show"),
            Json({{"ok", false}, {"value", "Command plugin:window|show not allowed by ACL"}}));
  EXPECT_EQ(rig->result("main", "exit"),
            Json({{"ok", false}, {"value", "Command plugin:process|exit not allowed by ACL"}}));
  EXPECT_EQ(rig->result("main", "message"),
            Json({{"ok", false}, {"value", "Command plugin:dialog|message not allowed by ACL"}}));
  EXPECT_EQ(rig->result("main", "version"), Json({{"ok", true}, {"value", "2.0.1"}}));
  EXPECT_EQ(rig->result("main", "identifier"),
            Json({{"ok", true}, {"value", "com.velkarune.launcher"}}));
  // A granted window operation that returns a value: the test window has not been maximized, so
  // false is the real state and not a refusal.
  EXPECT_EQ(rig->result("main", "maximized"), Json({{"ok", true}, {"value", false}}));
}

TEST_F(BridgeGui, ATextCutInsideAnEmojiStillGetsItsAnswer) {
  // JSON.stringify writes the lone half of a surrogate pair as "\ud83d"; the call is read with
  // U+FFFD in its place and answered, where the whole message was once dropped.
  rig->dispatcher->set_main_body(
      "splash_log", [](const ipc::CommandContext&, const ipc::Args& args) -> ipc::CommandResult {
        // Echoes the text as the body received it, so the page's answer shows what the reader made
        // of the broken characters.
        return OrderedJson(args.text("message"));
      });
  rig->open_test_window("splash");
  // The doubled backslash leaves an escape for the page's own script to read, so the lone half is
  // created inside the page and not in the C++ string.
  ASSERT_TRUE(
      rig->eval("splash", "shellTest.call('cut', 'splash_log', {message: 'cut \\ud83d'}), true"));
  // A lone low half at the start, then a complete pair. The first must be replaced and the second
  // kept: D83D and DE00 together are U+1F600, so replacing every half one by one would fail here.
  ASSERT_TRUE(rig->eval(
      "splash",
      "shellTest.call('low', 'splash_log', {message: '\\ude00 then \\ud83d\\ude00'}), true"));
  EXPECT_EQ(rig->result("splash", "cut"), Json({{"ok", true}, {"value", "cut \uFFFD"}}));
  EXPECT_EQ(rig->result("splash", "low"),
            Json({{"ok", true}, {"value", "\uFFFD then \U0001F600"}}));
}

TEST_F(BridgeGui, WindowOutsideTheGrantsGetsNeitherCommandsNorFrameworkCalls) {
  rig->open_test_window("stranger");
  // Both calls go out in one script, as the two refusals have different forms: plain text for the
  // framework operation, an error record for the command.
  ASSERT_TRUE(rig->eval("stranger",
                        "shellTest.call('v', 'plugin:app|version', {}), "
                        "shellTest.call('l', 'get_locale', {}), true"));
  EXPECT_EQ(rig->result("stranger", "v"),
            Json({{"ok", false}, {"value", "Command plugin:app|version not allowed by ACL"}}));
  // The record names the window and the command, so the expected value is built from the same two
  // names the page's call carried.
  EXPECT_EQ(
      rig->result("stranger", "l"),
      Json({{"ok", false},
            {"value",
             to_sorted(app_error_to_json(ipc::not_permitted_error("stranger", "get_locale")))}}));
}

// The window is the web view that sent the call: the login page reads its settings but gets the
// refusal record for a command of another page, and that body never runs.
TEST_F(BridgeGui, TheLoginPageCallsOnlyWhatItsListGrants) {
  // Set by the body alone, so it tells a call refused beforehand from one that ran and then
  // failed.
  bool saved = false;
  rig->dispatcher->set_main_body("save_install", [&](const ipc::CommandContext&, const ipc::Args&) {
    saved = true;
    return ipc::CommandResult(OrderedJson(nullptr));
  });
  rig->open_test_window("login");
  ASSERT_TRUE(rig->eval("login",
                        "shellTest.call('l', 'get_locale', {}), shellTest.call('s', "
                        "'save_install', {gameId: 1, installPath: '/bin', executable: 'sh', "
                        "language: 'enUS'}), true"));
  // The granted call comes from the same page and the same script, so the refusal below is about
  // the command and not about the window as a whole.
  EXPECT_EQ(rig->result("login", "l"), Json({{"ok", true}, {"value", "fr"}}));
  EXPECT_EQ(
      rig->result("login", "s"),
      Json({{"ok", false},
            {"value",
             to_sorted(app_error_to_json(ipc::not_permitted_error("login", "save_install")))}}));
  // Checked after the refusal has been read; before that, false could just mean that the call had
  // not been handled yet.
  EXPECT_FALSE(saved);
}

TEST_F(BridgeGui, EventsReachListenersUntilTheyUnsubscribe) {
  rig->open_test_window("main");
  rig->open_test_window("login");
  for (const char* label : {"main", "login"}) {
    ASSERT_TRUE(rig->eval(label, "shellTest.listen('sub', 'installs:changed'), true"));
    // The subscription must be answered before the event is emitted, or the event could pass
    // before the page is listening.
    ASSERT_EQ(rig->result(label, "sub")["ok"], true);
  }
  // No window is named, so one emit has to reach both subscribed pages.
  ASSERT_TRUE(rig->shell->emit("installs:changed", OrderedJson{{"n", 1}}).ok());
  for (const char* label : {"main", "login"}) {
    Json event = rig->wait_value(label, "shellTest.events[0]");
    EXPECT_EQ(event["event"], "installs:changed");
    EXPECT_EQ(event["payload"], Json({{"n", 1}}));
    // The event carries the id its own page was given when it subscribed. A failed eval becomes
    // null here, so it shows up as a mismatch.
    EXPECT_EQ(event["id"], rig->eval(label, "shellTest.listeners.sub").value_or(Json()));
  }
  // "main" unsubscribes: the next event reaches "login" only.
  ASSERT_TRUE(rig->eval("main",
                        "shellTest.listeners['installs:changed'] = shellTest.listeners.sub, "
                        "shellTest.unlisten('off', 'installs:changed'), true"));
  // Waits for the answer to the unsubscribe; an event emitted earlier could still rightly reach
  // "main".
  ASSERT_EQ(rig->result("main", "off")["ok"], true);
  ASSERT_TRUE(rig->shell->emit("installs:changed", OrderedJson{{"n", 2}}).ok());
  // "login" is the control: its second event proves that the emit was delivered, so a count of one
  // in "main" is not just an event that went nowhere.
  EXPECT_EQ(rig->wait_value("login", "shellTest.events[1]")["payload"], Json({{"n", 2}}));
  // A round trip after the event: had "main" received it, it would be there by now.
  ASSERT_TRUE(rig->eval("main", "shellTest.call('after', 'get_locale', {}), true"));
  rig->result("main", "after");
  EXPECT_EQ(rig->eval("main", "shellTest.events.length"), Json(1));
}

TEST_F(BridgeGui, ChannelMessagesArriveInOrderThenTheEnd) {
  rig->open_test_window("main");
  ASSERT_TRUE(rig->eval("main", "shellTest.stream('s', 'plugin:test|channel'), true"));
  EXPECT_EQ(rig->result("main", "s")["ok"], true);
  // Gives null until all 51 records are there, so the wait goes on past the operation's own
  // answer, which may reach the page before the last message does.
  Json records =
      rig->wait_value("main", "shellTest.channel.length === 51 ? shellTest.channel : null");
  ASSERT_EQ(records.size(), 51u);
  // Index and message are both i, so a lost, repeated or swapped message shows at the first place
  // where the two differ from the position.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(records[i], Json({{"index", i}, {"message", i}}));
  // The end takes the next index after the messages: 0 to 49 are used, so it comes as 50.
  EXPECT_EQ(records[50], Json({{"end", true}, {"index", 50}}));
}

TEST_F(BridgeGui, PolicyStopsInlineScriptsAndMissingFilesGetTheServerAnswer) {
  rig->open_test_window("main");
  // Shows that the page's external script did run; without it, the missing inline mark below could
  // also mean a page that ran no scripts.
  EXPECT_EQ(rig->eval("main", "window.externalRan === true"), Json(true));
  EXPECT_EQ(rig->eval("main", "window.inlineRan === undefined"), Json(true));
  ASSERT_TRUE(rig->eval("main",
                        "shellTest.fetch('page', '/__test__/bridge.html'), "
                        "shellTest.fetch('missing', '/src/windows/missing/missing.js'), true"));
  // The policy is read from the response the page fetched, so it must have been sent with the page
  // and not just be present in the context.
  EXPECT_EQ(rig->result("main", "page")["value"]["policy"], shared_context().security_policy);
  // Asks the asset server directly for the same path, so the page's view of a missing file is
  // compared with the server's own answer instead of a status written into the test.
  shell::AssetResponse expected =
      shell::serve_asset(shared_context(), "/src/windows/missing/missing.js");
  Json missing = rig->result("main", "missing")["value"];
  EXPECT_EQ(missing["status"], expected.status);
  EXPECT_EQ(missing["text"], expected.body);
}

TEST_F(BridgeGui, PageStaysOnTheAppSchemeAndWebLinksOpenOutside) {
  TempDir dir;
  std::string open_log = (dir / "opened.txt").string();
  // Opened addresses are written to this file, which lets the test read them back; it is set
  // before the window opens and removed at the end for the tests that follow.
  setenv("VELKARUNE_TEST_OPEN_LOG", open_log.c_str(), 1);
  rig->open_test_window("main");
  ASSERT_TRUE(rig->eval("main",
                        "document.getElementById('web-link').click(), "
                        "document.getElementById('file-link').click(), true"));
  // The other document (the site, or the error page when it cannot be reached) commits before the
  // shell stops it and loads the app page again; a page asked before that fresh page is there may
  // be the one going away, so wait for it.
  ASSERT_TRUE(rig->eval(
      "main", "window.oldDocument = true, location.href = 'https://example.org/elsewhere', true"));
  // The mark lives on the old window object, so a page without it that has the bridge is the fresh
  // one. The "|| null" turns false into a value that keeps the wait going.
  ASSERT_EQ(
      rig->wait_value(
          "main", "!window.oldDocument && window.shellTest && window.shellTest.hasBridge || null"),
      Json(true));
  ASSERT_TRUE(rig->eval("main", "shellTest.call('still', 'get_locale', {}), true"));
  EXPECT_EQ(rig->result("main", "still")["value"], "fr");
  // A file that does not exist yet also peeks as EOF, so this one test covers both a missing log
  // and an empty one; the stream is opened anew at each try.
  spin_until([&] { return std::ifstream(open_log).peek() != EOF; });
  std::ifstream in(open_log);
  std::string line, all;
  while (std::getline(in, line)) all += line + "\n";
  // The whole log is compared, so one line means that neither the file link nor the navigation to
  // "elsewhere" was passed on to be opened.
  EXPECT_EQ(all, "https://example.org/outside?q=1\n");
  // The navigation above left no trace in the address: the window is back on the page it started
  // from.
  EXPECT_EQ(rig->eval("main", "location.href"), Json("velkarune://localhost/__test__/bridge.html"));
  unsetenv("VELKARUNE_TEST_OPEN_LOG");
}

TEST_F(BridgeGui, MessageWithoutThePageKeyIsNotAnswered) {
  rig->open_test_window("main");
  ASSERT_TRUE(rig->eval(
      "main", "shellTest.forged('forged'), shellTest.call('real', 'get_locale', {}), true"));
  // The forged message was sent before this call, so once this answer is in, the absence of a
  // forged result means more than that it is late.
  EXPECT_EQ(rig->result("main", "real")["value"], "fr");
  EXPECT_EQ(rig->eval("main", "shellTest.results.forged === undefined"), Json(true));
  // The refused wait left the page's own wait open: answers still reach the page.
  EXPECT_EQ(rig->wait_value("main", "shellTest.results['forged-wait'] || null"), Json(403));
  // Calls again after the forged wait was refused, to show that the page can still receive answers
  // made from now on.
  ASSERT_TRUE(rig->eval("main", "shellTest.call('after', 'get_locale', {}), true"));
  EXPECT_EQ(rig->result("main", "after")["value"], "fr");
}

TEST_F(BridgeGui, ReloadMakesANewKeyAndAnswersTheNewDocumentOnly) {
  rig->open_test_window("main");
  // Must be cleared before the call: the task starts with it true and would otherwise answer the
  // old page before the reload.
  task_released = false;
  ASSERT_TRUE(rig->eval("main", "shellTest.call('slow', 'get_all_realms', {}), true"));
  // The reload has to happen while the task is running; without this wait the call might not have
  // reached its body yet.
  spin_until([&] { return task_started.load(); });
  // A mark that the reload wipes out, as the new document gets a new window object; the wait below
  // uses it to tell the two apart.
  ASSERT_TRUE(rig->eval("main", "window.oldDocument = true"));
  ASSERT_TRUE(rig->shell->reload("main").ok());
  ASSERT_EQ(
      rig->wait_value(
          "main", "!window.oldDocument && window.shellTest && window.shellTest.hasBridge || null"),
      Json(true));
  // The new page is answered while the old page's task is still held, so the pending call does not
  // block the one that follows it.
  ASSERT_TRUE(rig->eval("main", "shellTest.call('fresh', 'get_locale', {}), true"));
  EXPECT_EQ(rig->result("main", "fresh")["value"], "fr");
  // The slow answer belonged to the previous document: the new one never hears of it.
  task_released = true;
  // The body has ended but its answer may still be on the way, so one more round trip follows
  // before the results are listed.
  spin_until([&] { return task_finished.load(); });
  ASSERT_TRUE(rig->eval("main", "shellTest.call('after', 'get_locale', {}), true"));
  rig->result("main", "after");
  // The full list of ids is compared: a "slow" entry would mean that the answer meant for the old
  // document was given to the new one.
  EXPECT_EQ(rig->eval("main", "Object.keys(shellTest.results).sort()"), Json({"after", "fresh"}));
}

TEST_F(BridgeGui, AFrameLoadingAnAppPageLeavesTheTopPagesKeyAndListenersAlone) {
  // The pages' own policy frames nothing; this one lets the test page frame an app page, as a
  // page with a frame of its own would.
  rig.reset();
  // Built after the old rig is gone, so two shells do not exist side by side. This rig starts
  // without the bodies and the channel grant from SetUp.
  rig = std::make_unique<Rig>(shared_context(), shared_runtime(),
                              [](shell::GtkShellOptions& options) {
                                // Replaces the test page's policy, with frame-src 'self' letting
                                // it frame pages of its own origin.
                                options.test_pages->policy = "default-src 'self'; frame-src 'self'";
                              });
  // The new dispatcher has none of the bodies SetUp gave the old one, and the calls below need
  // this one.
  rig->dispatcher->set_main_body(
      "get_locale", [](const ipc::CommandContext&, const ipc::Args&) -> ipc::CommandResult {
        return OrderedJson("fr");
      });
  rig->open_test_window("main");
  ASSERT_TRUE(rig->eval("main", "shellTest.listen('sub', 'installs:changed'), true"));
  // Subscribed before the frame is added, since the test is about whether an existing listener
  // outlives the frame's load.
  ASSERT_EQ(rig->result("main", "sub")["ok"], true);
  ASSERT_TRUE(rig->eval(
      "main",
      "const frame = document.createElement('iframe');"
      "frame.onload = () => { window.frameLoaded = frame.contentWindow.location.href; };"
      "frame.src = '/__test__/bridge.html?in-a-frame'; document.body.appendChild(frame), true"));
  // The query sets the frame's address apart from the top page's, so this shows that the app page
  // itself loaded in the frame and not a blank or blocked document.
  EXPECT_EQ(rig->wait_value("main", "window.frameLoaded || null"),
            Json("velkarune://localhost/__test__/bridge.html?in-a-frame"));
  // Made after the frame has loaded: if that load had taken over the top page's key, this call
  // would get no answer.
  ASSERT_TRUE(rig->eval("main", "shellTest.call('after', 'get_locale', {}), true"));
  EXPECT_EQ(rig->result("main", "after")["value"], "fr");
  // The listener dates from before the frame; the event must still arrive in the top page, where
  // shellTest.events is read.
  ASSERT_TRUE(rig->shell->emit("installs:changed", OrderedJson{{"n", 1}}).ok());
  EXPECT_EQ(rig->wait_value("main", "shellTest.events[0]")["payload"], Json({{"n", 1}}));
}

// A page of another origin, in a web view of the same context as the launcher's windows.
class OutsidePage {
 public:
  // Loads the given HTML as if it came from the origin, since WebKit takes the document's origin
  // from the base address. The offscreen window gives the view a realized parent without showing
  // anything on the desktop.
  OutsidePage(WebKitWebContext* context, const std::string& html, const std::string& origin) {
    window_ = gtk_offscreen_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_html(view_, html.c_str(), (origin + "/outside.html").c_str());
  }
  // Destroying the window destroys the view inside it too, so the view needs no release of its
  // own.
  ~OutsidePage() { gtk_widget_destroy(window_); }

  // Polls the expression until it gives something other than null or undefined.
  Json wait_value(const std::string& expression) {
    // The function wrapper turns undefined into null, so a property the page has not set yet reads
    // as "not ready" like any null.
    const std::string script =
        "(function(){ var v = (" + expression + "); return v === undefined ? null : v; })()";
    // Stays null until the expression has given a real value, and that is also what the outer wait
    // tests.
    Json value;
    spin_until([&] {
      // WebKit gives the result later through the callback, so the main loop is spun again inside
      // the outer wait until this has been filled.
      std::optional<std::string> text;
      webkit_web_view_evaluate_javascript(
          view_, script.c_str(), -1, nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            // A script that throws gives no value here and is stored as "null", so an expression
            // that fails while the page is loading is simply asked again.
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                     result, nullptr);
            g_autofree char* json = v ? jsc_value_to_json(v, 0) : nullptr;
            // The finished value is owned by the callback; it is released after its JSON has been
            // written, and the JSON text is freed by g_autofree.
            if (v) g_object_unref(v);
            static_cast<std::optional<std::string>*>(data)->emplace(json ? json : "null");
          },
          &text);
      spin_until([&] { return text.has_value(); });
      // Text that cannot be parsed counts as not ready, just as null does, and leads to another
      // try.
      if (auto parsed = text ? parse_json(*text) : Failure{std::string()};
          parsed && !parsed->is_null())
        value = *parsed;
      return !value.is_null();
    });
    return value;
  }

 private:
  // Holds the view as its child, so both pointers are good until the destructor destroys this one.
  GtkWidget* window_;
  WebKitWebView* view_;
};

TEST_F(BridgeGui, AnOutsidePageCanNeitherFrameNorLoadAppPages) {
  // Shared because the serve function inside the shell's options also keeps it, while the test
  // reads the list at the end.
  auto asked = std::make_shared<std::vector<std::string>>();
  rig.reset();
  rig = std::make_unique<Rig>(
      shared_context(), shared_runtime(), [asked](shell::GtkShellOptions& options) {
        // The capture copies the existing serve function before the assignment replaces it, so the
        // wrapper passes requests on to the old one and does not call itself.
        options.serve = [asked, serve = options.serve](std::string_view path) {
          // Noted before the file is served, so a request counts even if its answer is an error.
          asked->emplace_back(path);
          return serve(path);
        };
      });
  // One address is used for every attempt, the launcher's own page included, so the origin of the
  // page that asks is what differs.
  const std::string app = std::string(shell::kAppOrigin) + "/src/windows/main/main.html";
  OutsidePage outside(
      rig->shell->web_context(),
      "<!doctype html><body><script>"
      "window.outcome = {}; const app = '" +
          app +
          "';"
          "const frame = document.createElement('iframe'); frame.src = app;"
          "document.body.appendChild(frame);"
          "const image = new Image(); image.onload = () => outcome.image = 'loaded';"
          "image.onerror = () => outcome.image = 'refused'; image.src = app;"
          "const script = document.createElement('script'); script.onload = () => outcome.script = "
          "'ran';"
          "script.onerror = () => outcome.script = 'refused'; script.src = app;"
          "document.body.appendChild(script);"
          "fetch(app).then(r => r.text()).then(() => outcome.fetch = 'read', () => outcome.fetch = "
          "'refused');"
          "</script>",
      "http://127.0.0.1");
  // Three outcomes are awaited, from the image, the script and the fetch. The frame has no handler
  // and reports nothing; the list of asked paths covers it.
  EXPECT_EQ(outside.wait_value("Object.keys(outcome).length === 3 ? outcome : null"),
            Json({{"image", "refused"}, {"script", "refused"}, {"fetch", "refused"}}));
  // The app scheme is never even asked by the outside page, for its frame either; an app page of
  // the launcher's own is answered (its request comes after any the outside page made).
  rig->open_test_window("main");
  ASSERT_TRUE(
      rig->eval("main", "fetch('" + app + "').then(r => window.sameOrigin = r.status), true"));
  // The same address that was refused to the outside page gives 200 here, so the refusals were not
  // caused by a missing file.
  EXPECT_EQ(rig->wait_value("main", "window.sameOrigin"), Json(200));
  // One entry, from the launcher's page. Had any of the four outside attempts come through, the
  // same path would stand here more than once.
  EXPECT_EQ(*asked, std::vector<std::string>{"/src/windows/main/main.html"});
}

TEST_F(BridgeGui, AnswerToAClosedWindowIsDropped) {
  rig->open_test_window("main");
  rig->open_test_window("login", false);
  // Holds the task open so that the window can be closed between the call and its answer.
  task_released = false;
  ASSERT_TRUE(
      rig->eval("login", "shellTest.call('slow', 'get_total_online_player_count', {}), true"));
  // Without this the window could close before the call is under way, and there would be no answer
  // left to drop.
  spin_until([&] { return task_started.load(); });
  ASSERT_TRUE(rig->shell->close("login").ok());
  EXPECT_FALSE(rig->shell->has_window("login"));
  task_released = true;
  // Lets the body run to its end after the close, so that its answer really is made for a window
  // that no longer exists.
  spin_until([&] { return task_finished.load(); });
  // The answer comes after the window has gone; main keeps working.
  ASSERT_TRUE(rig->eval("main", "shellTest.call('later', 'get_all_realms', {}), true"));
  // Uses the same slow body, now released, so a task's answer still finds its way to a window that
  // is open.
  EXPECT_EQ(rig->result("main", "later")["value"], "done on a worker");
}

TEST_F(BridgeGui, ClosingByHandCanBeHeldAndTellsThePage) {
  rig->open_test_window("main");
  // Counts close requests from both ways of closing used here: the key press makes it 1 and the
  // page's own call makes it 2.
  int close_requests = 0;
  bool allow = false;
  // The handler captures the test's locals by reference, so changing allow further down changes
  // what the next close request is told.
  rig->shell->on_window_event("main", [&](std::string_view, shell::WindowEvent event) {
    // Other window events go through this handler as well; they are let pass and not counted.
    if (event != shell::WindowEvent::CloseRequested) return shell::CloseDecision::Allow;
    ++close_requests;
    if (allow) return shell::CloseDecision::Allow;
    (void)rig->shell->emit("close-dialog:show", nullptr);
    // Holds the window open after telling the page, which is what lets the page still receive the
    // event it is being told.
    return shell::CloseDecision::Prevent;
  });
  ASSERT_TRUE(rig->eval("main", "shellTest.listen('sub', 'close-dialog:show'), true"));
  // The handler emits as soon as the close is requested, so the page must be listening before the
  // key is pressed.
  ASSERT_EQ(rig->result("main", "sub")["ok"], true);
  // The window manager's close (Alt+F4 in openbox) sends the window its delete request.
  std::string id = std::to_string(rig->xid("main"));
  // The --sync makes xdotool wait until the window is active; the key goes to the active window,
  // so sending it earlier could close something else or nothing.
  ASSERT_EQ(run_command("xdotool windowactivate --sync " + id + " key --clearmodifiers alt+F4"), 0);
  Json event = rig->wait_value("main", "shellTest.events[0]");
  EXPECT_EQ(event["event"], "close-dialog:show");
  // The event was emitted with nullptr, and it arrives as a payload of null instead of being left
  // out or failing the comparison.
  EXPECT_EQ(event["payload"], Json());
  EXPECT_EQ(close_requests, 1);
  // The held close must leave the window in place, since the rest of the test closes it again.
  EXPECT_TRUE(rig->shell->has_window("main"));
  allow = true;
  ASSERT_TRUE(
      rig->run_later("main", "shellTest.call('close', 'plugin:window|close', {label: 'main'})"));
  // The call closes the very page that made it, so the test watches for the window to go instead
  // of reading a result from it.
  spin_until([&] { return !rig->shell->has_window("main"); });
  EXPECT_FALSE(rig->shell->has_window("main"));
  // Closing through the page's call asks the same handler, so it could have been held as well; it
  // passed because allow was true.
  EXPECT_EQ(close_requests, 2);
  EXPECT_TRUE(rig->shell->exit_requested());  // the last window closed
}

TEST_F(BridgeGui, DialogTestDoubleAnswersAndRecordsTheOptions) {
  TempDir dir;
  std::string log_file = (dir / "dialogs.jsonl").string();
  // Both dialogs below are given this same path as their answer, so what tells them apart is the
  // options recorded in the log.
  setenv("VELKARUNE_TEST_DIALOG", "/games/chosen", 1);
  setenv("VELKARUNE_TEST_DIALOG_LOG", log_file.c_str(), 1);
  rig->open_test_window("main");
  ASSERT_TRUE(
      rig->eval("main",
                "shellTest.call('open', 'plugin:dialog|open', {options: {directory: true, "
                "multiple: false, title: 'Choose'}}), shellTest.call('save', 'plugin:dialog|save', "
                "{options: {defaultPath: '/home/d/x.zip', filters: [{name: 'ZIP archive', "
                "extensions: ['zip']}]}}), true"));
  EXPECT_EQ(rig->result("main", "open")["value"], "/games/chosen");
  EXPECT_EQ(rig->result("main", "save")["value"], "/games/chosen");
  // Read after both answers are in; one line per dialog is expected, in the order the page made
  // the calls.
  std::ifstream in(log_file);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // Options the page left out are recorded too, with their defaults: no default path gives null
  // and no filters give an empty list.
  EXPECT_EQ(
      first,
      R"({"kind":"open","directory":true,"multiple":false,"title":"Choose","defaultPath":null,"filters":[]})");
  // The save call gave neither directory nor multiple nor a title, so these show the defaults,
  // while the filter keeps its name and its extensions.
  EXPECT_EQ(
      second,
      R"({"kind":"save","directory":false,"multiple":false,"title":"","defaultPath":"/home/d/x.zip","filters":[{"name":"ZIP archive","extensions":["zip"]}]})");
  setenv("VELKARUNE_TEST_DIALOG", "", 1);
  ASSERT_TRUE(
      rig->eval("main", "shellTest.call('dismissed', 'plugin:dialog|open', {options: {}}), true"));
  // Dismissing a dialog is an ok answer with null, so a page has to look at the value and not just
  // at whether the call succeeded.
  EXPECT_EQ(rig->result("main", "dismissed"), Json({{"ok", true}, {"value", nullptr}}));
  unsetenv("VELKARUNE_TEST_DIALOG");
  unsetenv("VELKARUNE_TEST_DIALOG_LOG");
}

}  // namespace
}  // namespace velkarune::testing

namespace velkarune::testing {
namespace {

TEST_F(BridgeGui, RestartAndShellOpenFromAPage) {
  bool restarted = false;
  // Registers the operations with a restart callback that just sets the flag, so the page's
  // restart call can be observed while the test process keeps running.
  shell::register_framework_operations(
      rig->shell->bridge(), *rig->shell,
      {shared_context().identity, shared_context().package, [&] { restarted = true; }});
  TempDir dir;
  std::string open_log = (dir / "opened.txt").string();
  setenv("VELKARUNE_TEST_OPEN_LOG", open_log.c_str(), 1);
  rig->open_test_window("main");
  ASSERT_TRUE(
      rig->eval("main",
                "shellTest.call('web', 'plugin:shell|open', {path: 'https://example.org/a'}), "
                "shellTest.call('file', 'plugin:shell|open', {path: 'file:///etc/hostname'}), "
                "shellTest.call('restart', 'plugin:process|restart', {}), true"));
  // The open succeeds with null; this answer is read before the log file is opened further down.
  EXPECT_EQ(rig->result("main", "web"), Json({{"ok", true}, {"value", nullptr}}));
  // The refusal names the address and the reason as plain text, not as an error record.
  EXPECT_EQ(rig->result("main", "file"),
            Json({{"ok", false},
                  {"value",
                   "refused to open file:///etc/hostname: only http and https addresses open"}}));
  // The restart call's own answer is not read; the callback's flag is what shows that the
  // operation ran.
  spin_until([&] { return restarted; });
  EXPECT_TRUE(restarted);
  std::ifstream in(open_log);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "https://example.org/a");
  unsetenv("VELKARUNE_TEST_OPEN_LOG");
}

}  // namespace
}  // namespace velkarune::testing

namespace velkarune::testing {
namespace {

// GTK's own complaints while a test runs (g_return_if_fail and the like log through g_log).
struct GtkComplaints {
  // Collects warnings and criticals of the "Gtk" log domain from here until the object is
  // destroyed. GLib keeps a pointer to lines, so the object must stay where it was built; a copy
  // would leave the handler filling the first one's list.
  GtkComplaints() {
    id = g_log_set_handler(
        "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        +[](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
          static_cast<std::vector<std::string>*>(data)->push_back(message);
        },
        &lines);
  }
  // Takes the handler out by the id it was given, before lines goes away and the pointer held by
  // GLib stops being good.
  ~GtkComplaints() { g_log_remove_handler("Gtk", id); }
  std::vector<std::string> lines;
  guint id = 0;
};

// The file chooser a native dialog shows on a desktop without a portal; null while none is up.
GtkWindow* file_chooser_window() {
  // Walks all the top-level windows of the process and keeps the last match, so it relies on one
  // chooser being up at a time.
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    // A dialog object can exist before it is shown or after it is hidden, so it has to be mapped
    // to count as up.
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      found = GTK_WINDOW(w->data);
  }
  // Frees the list alone; the windows in it still belong to GTK.
  g_list_free(windows);
  return found;
}

// The real dialogs (no test double): each opens over the window that asked, modal and with its
// title, and GTK has nothing to complain about, the first folder chooser of the process included.
TEST_F(BridgeGui, RealDialogsOpenOverTheirWindowWithTheirTitle) {
  unsetenv("VELKARUNE_TEST_DIALOG");
  TempDir dir;
  rig->open_test_window("main");
  struct Case {
    const char* id;
    std::string call;
    const char* title;
  } cases[] = {
      {"folder",
       "shellTest.call('folder', 'plugin:dialog|open', {options: {directory: true, title: 'Choose "
       "the folder'}})",
       "Choose the folder"},
      {"save",
       "shellTest.call('save', 'plugin:dialog|save', {options: {title: 'Export', defaultPath: '" +
           (dir / "x.zip").string() + "'}})",
       "Export"},
  };
  for (const Case& c : cases) {
    // Made anew for each dialog, before the call, so its complaints cover the opening, the checks
    // and the dismissal of that one alone.
    GtkComplaints complaints;
    ASSERT_TRUE(rig->eval("main", c.call + ", true")) << c.id;
    spin_until([] { return file_chooser_window() != nullptr; });
    GtkWindow* chooser = file_chooser_window();
    ASSERT_NE(chooser, nullptr) << c.id;
    EXPECT_STREQ(gtk_window_get_title(chooser), c.title) << c.id;
    // The dialog belongs to the window whose page asked, which is how the window manager knows
    // what to keep it above.
    EXPECT_EQ(gtk_window_get_transient_for(chooser), rig->shell->gtk_window("main")) << c.id;
    EXPECT_TRUE(gtk_window_get_modal(chooser)) << c.id;
    // Dismissed once it has the focus, which the window manager gives the modal dialog.
    spin_until([&] { return gtk_window_is_active(chooser); });
    EXPECT_TRUE(gtk_window_is_active(chooser)) << c.id;
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    // Cancelling the real dialog gives the page ok with null, for the folder and the save dialog
    // alike.
    EXPECT_EQ(rig->result("main", c.id), Json({{"ok", true}, {"value", nullptr}})) << c.id;
    // The message after "<<" is evaluated when the check fails, and then lines has an entry, so
    // front() is not called on an empty list.
    EXPECT_TRUE(complaints.lines.empty()) << c.id << ": " << complaints.lines.front();
  }
}

// The GtkFileChooserWidget inside a chooser dialog.
GtkWidget* chooser_widget(GtkWidget* widget) {
  // Searches depth first: the widget itself, then its children in turn. A widget that is neither a
  // match nor a container ends its branch with null.
  if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  // Stops at the first match, so later siblings are not searched once found is set.
  for (GList* c = children; c && !found; c = c->next) found = chooser_widget(GTK_WIDGET(c->data));
  // The list was made for this call and is freed here; the children stay with their container.
  g_list_free(children);
  return found;
}

// A folder chooser opens on a real folder: the proposed one's nearest existing parent, or home
// without one, never "Recent"; there a folder path typed into it and Enter choose that folder.
TEST_F(BridgeGui, AFolderChooserOpensInTheProposedFolderAndTakesATypedPath) {
  unsetenv("VELKARUNE_TEST_DIALOG");
  TempDir dir;
  // Two separate folders: the chooser opens in games, and typed is then entered by hand, so the
  // answer cannot be mistaken for the folder it opened in.
  const auto games = dir / "games";
  const auto typed = dir / "typed";
  std::filesystem::create_directories(games);
  std::filesystem::create_directories(typed);
  rig->open_test_window("main");
  struct Case {
    const char* id;
    std::string default_path;  // empty: none
    std::filesystem::path expected;
  } cases[] = {
      {"proposed", (games / "Velkarune" / "Classic").string(), games},
      {"none", "", g_get_home_dir()},
  };
  for (const Case& c : cases) {
    // Without a default path the option is left out of the call, so the page sends no defaultPath
    // at all. For "proposed" it ends in games/Velkarune/Classic; just games exists, so that is the
    // folder expected.
    const std::string proposed =
        c.default_path.empty() ? "" : ", defaultPath: '" + c.default_path + "'";
    ASSERT_TRUE(rig->eval("main", std::string("shellTest.call('") + c.id +
                                      "', 'plugin:dialog|open', {options: {directory: true, "
                                      "title: 'Choose'" +
                                      proposed + "}}), true"));
    spin_until([] { return file_chooser_window() != nullptr; });
    GtkWindow* chooser = file_chooser_window();
    ASSERT_NE(chooser, nullptr) << c.id;
    // Filled again at each try below: the previous string is freed first, which does nothing for
    // the initial null, and the last one is freed when the turn of the loop ends.
    g_autofree char* current = nullptr;
    spin_until([&] {
      g_free(current);
      // The folder can be null while the chooser is still settling, so the wait asks again until
      // there is one to compare.
      current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
      return current != nullptr;
    });
    ASSERT_NE(current, nullptr) << c.id;
    EXPECT_EQ(std::filesystem::path(current), c.expected) << c.id;
    if (std::string(c.id) == "proposed") {
      // What a player's typing of "/" does: the location field opens with the text, and Enter
      // (its activation) chooses the folder.
      GtkWidget* widget = chooser_widget(GTK_WIDGET(chooser));
      ASSERT_NE(widget, nullptr);
      // The signal GTK binds to typing a path; it is sent to the inner chooser widget, as the
      // dialog around it does not have it.
      g_signal_emit_by_name(widget, "location-popup", typed.c_str());
      GtkWidget* focus = nullptr;
      spin_until([&] {
        // The location field is found through the focus, so the wait ends when the focused widget
        // is an entry and not some other part of the chooser.
        focus = gtk_window_get_focus(chooser);
        return focus && GTK_IS_ENTRY(focus);
      });
      ASSERT_TRUE(focus && GTK_IS_ENTRY(focus));
      gtk_widget_activate(focus);
      // The typed folder wins over the one the chooser was showing: the answer is typed, not
      // games.
      EXPECT_EQ(rig->result("main", c.id), Json({{"ok", true}, {"value", typed.string()}}));
    } else {
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      EXPECT_EQ(rig->result("main", c.id), Json({{"ok", true}, {"value", nullptr}}));
    }
    // Waits for this chooser to be gone, or the next turn would find it still mapped and check the
    // old dialog in place of the new one.
    spin_until([] { return file_chooser_window() == nullptr; });
  }
}

}  // namespace
}  // namespace velkarune::testing
