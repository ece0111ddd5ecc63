/*
 * Sends calls through the dispatcher and checks the single reply each one gets. A call is looked
 * up by name, held against its window's list, has its inputs read in row order, and only then
 * reaches a body, inline for main commands and on a worker for tasks. Failures before the body,
 * such as an unknown name or an unreadable input, answer with a plain string; a window refusal, a
 * body's error, an escaped exception or an unregistered body answers with an AppError object.
 * Tests register their own bodies through set_main_body and set_task_body, and set replies_ back
 * to 0 before each further call().
 */
#include "ipc/dispatcher.h"

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "config.h"
#include "core/store.h"
#include "ipc/command_table.h"
#include "shell/headless_shell.h"
#include "support/app_fixture.h"

namespace velkarune::ipc {
namespace {

// An empty type known by its path. Managing one is enough for login to get past its auth input.
struct AuthState {
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::auth::service::AuthService";
};
struct HandleState {
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::download::service::DownloadServiceHandle";
};

using Reply = testing::CommandReply;

class DispatcherTest : public ::testing::Test, public testing::CommandFixture {
 protected:
  // Dispatches on the main thread and waits for the one reply; replies_ counts every reply. The
  // call is the test's own unless it names a window, whose list then bounds it.
  Reply call(std::string name, std::variant<Json, RawBytes> args = Json::object(),
             bool* handled = nullptr, std::optional<std::string> window = std::nullopt) {
    // Shared between this call and the reply callback, because a task's reply can arrive after
    // run_sync has returned.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    bool known = main().run_sync([&] {
      return dispatcher().dispatch(Call{std::move(name),
                                        std::move(args),
                                        window.value_or("main"),
                                        [this, promise](bool ok, OrderedJson value) {
                                          // Only the first reply fulfils the promise, since a
                                          // second set_value would throw; later ones are still
                                          // counted. If replies_ is not reset before another
                                          // call(), the count goes to 2, the promise stays unset
                                          // and get() below never returns.
                                          if (++replies_ == 1)
                                            promise->set_value(Reply{ok, std::move(value)});
                                        },
                                        {},
                                        !window});
    });
    if (handled) *handled = known;
    // dispatch sends no reply for a name it doesn't know, so waiting on the future here would
    // block.
    if (!known) return Reply{false, "not handled"};
    return future.get();
  }

  Reply call(std::string name, const char* args) {
    return call(std::move(name), Json::parse(args));
  }

  DispatcherTest() : CommandFixture({.no_data_dir = true}) {}

  // Atomic because a task's reply need not come on the thread that reads or resets the count.
  std::atomic<int> replies_ = 0;
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndRejectedByName) {
  bool handled = true;
  call("Login", Json::object(), &handled);
  EXPECT_FALSE(handled);

  for (std::string name : {"Login", "login "}) {
    // The callback refers to this local, so get() has to return before the iteration ends.
    std::promise<Reply> done;
    main().run_sync([&] {
      dispatcher().dispatch_or_reject(Call{name,
                                           Json::object(),
                                           "main",
                                           [&](bool ok, OrderedJson value) {
                                             done.set_value(Reply{ok, std::move(value)});
                                           },
                                           {},
                                           true});
      return 0;
    });
    Reply reply = done.get_future().get();
    EXPECT_FALSE(reply.ok);
    // The rejection is a plain string with the name untouched: "login " leaves two spaces before
    // "not found".
    EXPECT_EQ(reply.value, "Command " + name + " not found");
  }
}

// A page's call outside its window's list never reaches the body (nor the reading of its
// arguments): it is refused under its own reply with an AppError naming the window and the command.
TEST_F(DispatcherTest, AWindowCallsOnlyTheCommandsOfItsList) {
  // Shared with bodies that may run on a worker. It has no lock because call() waits for the
  // reply, which follows the push_back, before the test reads or clears it.
  std::vector<std::string> ran;
  for (const CommandSpec& spec : command_table()) {
    std::string name(spec.name);
    // The setter has to match the row's kind, as the wrong one aborts. Giving every command a body
    // means that any call let through with readable inputs would show up in ran.
    if (spec.runs == Runs::Main)
      dispatcher().set_main_body(name, [&ran, name](const CommandContext& ctx, const Args&) {
        ran.push_back(name + "@" + ctx.window);
        return CommandResult(OrderedJson(nullptr));
      });
    else
      dispatcher().set_task_body(name,
                                 [&ran, name](CommandContext ctx, Args) -> Task<CommandResult> {
                                   ran.push_back(name + "@" + ctx.window);
                                   co_return OrderedJson(nullptr);
                                 });
  }
  struct Case {
    const char* window;
    const char* command;
    const char* args;
    bool permitted;
  };
  // Complete, well-formed arguments, so that a refusal can come only from the window's list and
  // not from a missing key.
  const char* install =
      R"({"gameId": 1, "installPath": "/bin", "executable": "sh", "language": "enUS"})";
  const char* start =
      R"({"gameId": 1, "installPath": "/tmp/x", "language": "enUS", "executable": "a",
                         "manifest": [], "baseUrls": []})";
  // Each row is window, command, arguments and whether the list lets it through. The same command
  // appears under different windows with different answers: save_install passes from "locate" but
  // not from "login" or "main". A window name with no list, such as "stranger" or the empty one,
  // may not even call get_locale.
  for (const Case& c : {
           Case{"login", "save_install", install, false},
           Case{"login", "set_game_extra_args", R"({"gameId": 1, "value": "-c id"})", false},
           Case{"login", "launch_game", R"({"gameId": 1})", false},
           Case{"login", "uninstall_game", R"({"gameId": 1, "removeFiles": true})", false},
           Case{"login", "start_install", start, false},
           Case{"login", "set_locale", R"({"locale": "fr"})", false},
           Case{"login", "login", "{}", true},  // the arguments are read after the check
           Case{"login", "get_total_online_player_count", "{}", true},
           Case{"login", "get_locale", "{}", true},
           Case{"splash", "get_locale", "{}", false},
           Case{"splash", "splash_done", "{}", true},
           Case{"main", "splash_done", "{}", false},
           Case{"main", "launch_game", R"({"gameId": 1})", true},
           Case{"main", "save_install", install, false},
           Case{"main", "set_game_extra_args", R"({"gameId": 1, "value": "x"})", false},
           Case{"locate", "save_install", install, true},
           Case{"locate", "launch_game", R"({"gameId": 1})", false},
           Case{"install", "start_install", start, true},
           Case{"install", "uninstall_game", R"({"gameId": 1, "removeFiles": true})", false},
           Case{"settings", "set_game_extra_args", R"({"gameId": 1, "value": "x"})", true},
           Case{"settings", "set_auto_start", R"({"value": true})", true},
           Case{"settings", "start_install", start, false},
           Case{"stranger", "get_locale", "{}", false},
           Case{"", "get_locale", "{}", false},
       }) {
    replies_ = 0;
    ran.clear();
    Reply reply = call(c.command, Json::parse(c.args), nullptr, c.window);
    SCOPED_TRACE(std::string(c.window) + " calls " + c.command);
    if (c.permitted) {
      // Being permitted doesn't mean success: login with "{}" still fails because no auth state is
      // managed. So this rules out only the window refusal.
      EXPECT_NE(reply.value, app_error_to_json(not_permitted_error(c.window, c.command)));
      continue;
    }
    EXPECT_FALSE(reply.ok);
    // Written out by hand instead of built with not_permitted_error, which fixes the wording and
    // the null errorId too.
    EXPECT_EQ(reply.value,
              (OrderedJson{{"code", "internal"},
                           {"message", std::string("internal: command `") + c.command +
                                           "` is not allowed in window `" + c.window + "`"},
                           {"errorId", nullptr}}));
    EXPECT_TRUE(ran.empty());
  }
}

TEST_F(DispatcherTest, MainCommandRunsInlineOnTheMainThreadAndRepliesBeforeReturning) {
  std::thread::id body_thread;
  dispatcher().set_main_body("get_install",
                             [&](const CommandContext& ctx, const Args& args) -> CommandResult {
                               body_thread = std::this_thread::get_id();
                               EXPECT_EQ(ctx.window, "main");
                               return OrderedJson{{"game", args.u32("gameId")}};
                             });
  bool replied_inside = false;
  std::thread::id main_thread;
  // Calls dispatch directly, because call() waits on a future and would let a late reply pass
  // unnoticed.
  main().run_sync([&] {
    main_thread = std::this_thread::get_id();
    // The body reads gameId, so 7 comes back as {"game": 7}; the extra key does no harm.
    dispatcher().dispatch(Call{"get_install",
                               Json{{"gameId", 7}, {"extra", true}},
                               "main",
                               [&](bool ok, OrderedJson value) {
                                 // Stays false unless the reply is both a success and the exact
                                 // value.
                                 replied_inside = ok && value == OrderedJson{{"game", 7}};
                               },
                               {},
                               true});
    return 0;
  });
  EXPECT_TRUE(replied_inside);
  EXPECT_EQ(body_thread, main_thread);
}

TEST_F(DispatcherTest, TaskCommandReadsAndRunsOnAWorker) {
  // Starts as true, so the check below also fails if the body never runs.
  std::atomic<bool> on_main = true;
  // Task bodies take the context and arguments by value: a coroutine can outlive the call that
  // started it, and reference parameters could then dangle. Main bodies finish inside dispatch and
  // take references.
  dispatcher().set_task_body("open_settings_window_cmd",
                             [&](CommandContext ctx, Args args) -> Task<CommandResult> {
                               on_main = ctx.app->runtime.on_main_thread();
                               // Both keys start as null and are overwritten only when the
                               // argument has a value, so a null in the reply means none was read.
                               OrderedJson out{{"gameId", nullptr}, {"variant", nullptr}};
                               if (auto id = args.optional_u32("gameId")) out["gameId"] = *id;
                               if (auto variant = args.optional_variant("variant"))
                                 out["variant"] = *variant;
                               co_return out;
                             });
  Reply given = call("open_settings_window_cmd", R"({"gameId": 3, "variant": "ptr"})");
  EXPECT_TRUE(given.ok);
  EXPECT_EQ(given.value, (OrderedJson{{"gameId", 3}, {"variant", "ptr"}}));
  EXPECT_FALSE(on_main);

  // Absent and null optional arguments read the same: no value.
  for (const char* args : {"{}", R"({"gameId": null, "variant": null})"}) {
    replies_ = 0;
    Reply none = call("open_settings_window_cmd", args);
    EXPECT_EQ(none.value, (OrderedJson{{"gameId", nullptr}, {"variant", nullptr}})) << args;
  }
}

TEST_F(DispatcherTest, RepliesCarryTheBodyOutcome) {
  dispatcher().set_main_body("set_locale",
                             [](const CommandContext&, const Args& args) -> CommandResult {
                               // Returning an AppError makes the reply a failure, while returning
                               // JSON makes it a success.
                               if (args.text("locale") == "xx")
                                 return AppError::invalid_input("unknown locale: xx");
                               return OrderedJson();  // an empty result
                             });
  Reply empty = call("set_locale", R"({"locale": "fr"})");
  EXPECT_TRUE(empty.ok);
  // A default OrderedJson is null, so a command with nothing to return still replies ok, with null
  // as its value.
  EXPECT_TRUE(empty.value.is_null());

  replies_ = 0;
  Reply failed = call("set_locale", R"({"locale": "xx"})");
  EXPECT_FALSE(failed.ok);
  // Comparing the dumped text pins the key order as well. The kind adds its own prefix: "unknown
  // locale: xx" becomes "invalid input: unknown locale: xx".
  EXPECT_EQ(
      failed.value.dump(),
      R"({"code":"invalid_input","message":"invalid input: unknown locale: xx","errorId":null})");
}

TEST_F(DispatcherTest, ARefusedCallRunsNoBodyAndNamesTheFirstArgumentInOrder) {
  std::atomic<int> runs = 0;
  dispatcher().set_main_body("save_install",
                             [&](const CommandContext&, const Args&) -> CommandResult {
                               ++runs;
                               return OrderedJson();
                             });
  // All four inputs of save_install are missing, yet only gameId, the first in the row, is named.
  Reply reply = call("save_install", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value,
            "invalid args `gameId` for command `save_install`: command save_install missing "
            "required key gameId");

  replies_ = 0;
  // gameId and installPath are readable, so the reading stops at executable. The language, missing
  // as well, comes later and is not mentioned.
  reply = call("save_install", R"({"gameId": 1, "installPath": "/g", "executable": 5})");
  EXPECT_EQ(reply.value,
            "invalid args `executable` for command `save_install`: invalid type: integer 5, "
            "expected a string");
  // Covers both calls: neither got as far as the body.
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, StateInputsAreCheckedInOrderAmongTheArguments) {
  // login reads its state before its arguments.
  Reply reply = call("login", "{}");
  // The email is missing too, but auth stands first in the row and so decides the message.
  EXPECT_EQ(reply.value,
            "state not managed for field `auth` on command `login`. You must call `.manage()` "
            "before using this command");

  // With the state in place the reading moves on to the next input, and the same call now fails at
  // email.
  state().manage(std::make_shared<AuthState>());
  replies_ = 0;
  reply = call("login", "{}");
  EXPECT_EQ(reply.value,
            "invalid args `email` for command `login`: command login missing required key email");

  // set_download_speed_limit reads "value" before its state.
  replies_ = 0;
  reply = call("set_download_speed_limit", "{}");
  EXPECT_EQ(reply.value,
            "invalid args `value` for command `set_download_speed_limit`: command "
            "set_download_speed_limit missing required key value");
  replies_ = 0;
  // The value is readable this time, so the missing state behind it is what gets reported.
  reply = call("set_download_speed_limit", R"({"value": 5})");
  EXPECT_EQ(
      reply.value,
      "state not managed for field `handle` on command `set_download_speed_limit`. You must call "
      "`.manage()` before using this command");
}

TEST_F(DispatcherTest, ABodyGetsItsStateWhenRegistered) {
  state().manage(std::make_shared<AuthState>());
  dispatcher().set_main_body("get_session",
                             [](const CommandContext& ctx, const Args&) -> CommandResult {
                               // Turns the lookup into a bool, so the reply itself tells whether
                               // the managed state was found by its type.
                               return OrderedJson(ctx.state<AuthState>() != nullptr);
                             });
  EXPECT_EQ(call("get_session").value, true);
}

TEST_F(DispatcherTest, UnregisteredBodiesAnswerNotImplementedAfterReadingTheArguments) {
  // The path is given, so the inputs are read without trouble and the missing body is the first
  // thing to fail.
  Reply reply = call("get_disk_info", R"({"path": "/"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(
      reply.value.dump(),
      R"({"code":"internal","message":"internal: not implemented: get_disk_info","errorId":null})");

  replies_ = 0;
  reply = call("get_disk_info", "{}");
  // A string shows that the refusal came while reading the arguments; the not implemented error
  // would be an object.
  EXPECT_TRUE(reply.value.is_string());

  replies_ = 0;
  // The same answer for a command that runs as a task.
  reply = call("get_changelog");
  EXPECT_EQ(reply.value["message"], "internal: not implemented: get_changelog");
}

TEST_F(DispatcherTest, ABytesPayloadIsRefusedAtTheFirstArgument) {
  // A bytes payload has no keys to look up, so the first argument already fails.
  Reply reply = call("splash_log", RawBytes{"abc"});
  EXPECT_EQ(
      reply.value,
      "invalid args `message` for command `splash_log`: command splash_log expected a value for "
      "key message but the IPC call used a bytes payload");
  // A command without arguments does not look at the payload.
  replies_ = 0;
  // get_locale is a getter with no inputs, so the call goes on to the missing body.
  reply = call("get_locale", RawBytes{"abc"});
  EXPECT_EQ(reply.value["message"], "internal: not implemented: get_locale");
}

TEST_F(DispatcherTest, ATaskRefusalArrivesLikeAMainOne) {
  // -1 is a JSON integer but outside the unsigned 32-bit range, so the message speaks of an
  // invalid value, not an invalid type.
  Reply task = call("open_locate_window_cmd", R"({"gameId": -1})");
  EXPECT_FALSE(task.ok);
  EXPECT_EQ(
      task.value,
      "invalid args `gameId` for command `open_locate_window_cmd`: invalid value: integer -1, "
      "expected an unsigned 32-bit integer");
}

TEST_F(DispatcherTest, AnEscapingExceptionStillGivesOneReply) {
  dispatcher().set_main_body("list_installs",
                             [](const CommandContext&, const Args&) -> CommandResult {
                               // The dispatcher turns an escaping exception into an internal
                               // AppError holding the command's name and the what() text, here
                               // "boom".
                               throw std::runtime_error("boom");
                             });
  // The co_return is never reached, but it makes the lambda a coroutine, so the exception is
  // raised inside the task and not by a plain function call.
  dispatcher().set_task_body("get_changelog", [](CommandContext, Args) -> Task<CommandResult> {
    throw std::runtime_error("bang");
    co_return OrderedJson();
  });
  EXPECT_EQ(call("list_installs").value["message"], "internal: command list_installs failed: boom");
  replies_ = 0;
  EXPECT_EQ(call("get_changelog").value["message"], "internal: command get_changelog failed: bang");
}

TEST_F(DispatcherTest, EveryCommandRepliesExactlyOnce) {
  // This test registers no bodies and passes no arguments, so commands with required inputs end in
  // a refusal and others can get as far as the not implemented error. Either way, one reply is
  // due.
  for (const CommandSpec& spec : command_table()) {
    replies_ = 0;
    call(std::string(spec.name), "{}");
    EXPECT_EQ(replies_, 1) << spec.name;
  }
}

using DispatcherDeathTest = DispatcherTest;

// GoogleTest runs suites whose name ends in DeathTest before the others, which is what the alias
// is for.
TEST_F(DispatcherDeathTest, RegisteringAnUnknownNameOrTheWrongKindAborts) {
  // This style starts the test binary anew for the dying statement instead of only forking, which
  // matters in a process that already has several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The name is checked first, then the kind: "Login" is not in the table, "login" is there as a
  // task, and get_install is there as a main command. The empty bodies play no part, as
  // registration aborts over the name or kind.
  EXPECT_DEATH(dispatcher().set_main_body("Login", {}), "no such command");
  EXPECT_DEATH(dispatcher().set_main_body("login", {}), "runs as a task");
  EXPECT_DEATH(dispatcher().set_task_body("get_install", {}), "runs on the main thread");
}

}  // namespace
}  // namespace velkarune::ipc
