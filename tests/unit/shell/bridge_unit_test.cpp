// The bridge's logic without windows: message reading, the permission check, routing, keys,
// subscriptions, channels and the path functions.
#include <functional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/json_internal.h"
#include "shell/bridge_framework_internal.h"
#include "shell/bridge_internal.h"
#include "shell/bridge_script.h"
#include "shell/permissions.h"
#include "shell/scheme_internal.h"

namespace velkarune::shell {
namespace {

// Takes the place of the windows: keeps every delivery in the order it was made, with the window
// label and load number it was addressed to, so tests can compare whole records.
struct RecordingPort : BridgePort {
  struct Sent {
    std::string label;
    std::uint64_t load;
    std::string record;
  };
  std::vector<Sent> sent;
  void deliver(std::string_view label, std::uint64_t load, std::string record) override {
    // The label is copied because a string_view does not own its text; the record is already ours
    // and can be moved.
    sent.push_back({std::string(label), load, std::move(record)});
  }
};

// Grants each listed operation to the six window labels, for callers whose last flag is true. An
// operation that is not listed gets no entry at all, and is_permitted refuses it.
PermissionTable table_for(std::initializer_list<const char*> operations) {
  PermissionTable table;
  for (const char* op : operations) {
    table.allowed[op] = {
        CommandGrant{true, {"install", "locate", "login", "main", "settings", "splash"}, {}}};
  }
  return table;
}

// Joins the parts without escaping, so key and cmd must contain no quotes or backslashes and
// payload must already be JSON text. This lets a test send text that a JSON writer would not
// produce, such as a repeated key. The success callback is fixed at 1 and the error callback at 2,
// so the first number of a delivered record tells which way the answer went.
std::string message(const std::string& key, const std::string& cmd,
                    const std::string& payload = "{}") {
  return R"({"key":")" + key + R"(","cmd":")" + cmd + R"(","callback":1,"error":2,"payload":)" +
         payload + "}";
}

// A bridge whose output is recorded, with a dispatcher that answers each command with "answered"
// and one framework operation. Window "main" is at load 1, and `key` is what its messages must
// carry.
struct BridgeFixture : ::testing::Test {
  // The test thread plays the main thread: it owns the main context, so deliveries run inline.
  struct MainContextOwner {
    // GLib wants the context released by the thread that acquired it. As the first member, this
    // object is built before the bridge and destroyed after it, so the context stays owned for the
    // bridge's whole life.
    MainContextOwner() { g_main_context_acquire(g_main_context_default()); }
    ~MainContextOwner() { g_main_context_release(g_main_context_default()); }
  } main_context_owner;
  // The two event operations are permitted but not registered below, because the bridge answers
  // listen and unlisten itself.
  BridgeFixture()
      : bridge(table_for({"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten"})) {
    // The constructor body runs once all members exist, so handing out &port and a lambda that
    // uses `calls` is valid although both are declared after the bridge.
    bridge.set_port(&port);
    bridge.set_dispatch([this](ipc::Call call) {
      calls.push_back(call.name + "@" + call.window);
      call.reply(true, OrderedJson("answered"));
    });
    bridge.add_operation("plugin:app|version",
                         [](const OperationCall&, Respond r) { r(true, OrderedJson("2.0.1")); });
    key = bridge.begin_load("main", 1);
  }
  Bridge bridge;
  RecordingPort port;
  std::vector<std::string> calls;
  std::string key;
};

// Arguments arrive in one of two forms, JSON under "payload" or bytes under "rawBase64", and the
// parsed payload holds the matching alternative.
TEST(BridgeMessage, ReadsTheFieldsAndRefusesBrokenMessages) {
  auto ok = parse_bridge_message(
      R"({"key":"k","cmd":"get_locale","callback":3,"error":4,"payload":{"a":1}})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->cmd, "get_locale");
  EXPECT_EQ(ok->callback, 3);
  EXPECT_EQ(std::get<Json>(ok->payload), Json({{"a", 1}}));
  auto raw =
      parse_bridge_message(R"({"key":"k","cmd":"x","callback":3,"error":4,"rawBase64":"AAEC"})");
  ASSERT_TRUE(raw.ok());
  // "AAEC" decodes to the bytes 0, 1 and 2. The expected string needs its explicit length of 3, as
  // it would otherwise end at the first zero byte and be empty.
  EXPECT_EQ(std::get<ipc::RawBytes>(raw->payload).bytes, std::string("\0\1\2", 3));
  // In turn: not JSON, not an object, no key, no cmd, and a callback given as a string instead of
  // a number.
  for (const char* bad : {"not json", "[]", R"({"cmd":"x","callback":1,"error":2})",
                          R"({"key":"k","callback":1,"error":2})",
                          R"({"key":"k","cmd":"x","callback":"1","error":2})"}) {
    EXPECT_FALSE(parse_bridge_message(bad).ok()) << bad;
  }
}

TEST(BridgeMessage, DeliveryRecordIsPlainAscii) {
  std::string record = delivery_record(7, OrderedJson("техническая \u2028 </script>"));
  // The cast is needed where plain char is signed: a byte of 0x80 or more would be negative there
  // and would pass the comparison.
  EXPECT_TRUE(std::all_of(record.begin(), record.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_EQ(Json::parse(record), Json::parse(R"([7, "техническая \u2028 </script>"])"));
  // A quote inside the label must come out escaped, or it would end the string in the generated
  // script too early.
  std::string page = bridge_page_script("abc", "ma\"in");
  EXPECT_NE(page.find(R"(var key = "abc";)"), std::string::npos);
  EXPECT_NE(page.find(R"(var label = "ma\"in";)"), std::string::npos);
}

// A grant applies only if the window label is listed and the caller's flag matches. An unknown
// label, an empty label, a false flag or an operation without a grant each lead to refusal.
TEST(Permissions, GrantsMatchLabelAndOriginAndDeniedWins) {
  PermissionTable table = table_for({"plugin:window|close"});
  struct Case {
    const char* op;
    Caller caller;
    bool permitted;
  };
  for (const Case& c : {Case{"plugin:window|close", {"main", "main", true}, true},
                        Case{"plugin:window|close", {"splash", "splash", true}, true},
                        Case{"plugin:window|close", {"stranger", "stranger", true}, false},
                        Case{"plugin:window|close", {"main", "main", false}, false},
                        Case{"plugin:window|show", {"main", "main", true}, false},
                        Case{"plugin:window|close", {"", "", true}, false}}) {
    EXPECT_EQ(is_permitted(table, c.op, c.caller), c.permitted) << c.op << " " << c.caller.window;
  }
  // The denial names "main" alone, so "main" loses the operation although its grant is still in
  // the table, while "login" keeps it.
  table.denied["plugin:window|close"] = {CommandGrant{true, {"main"}, {}}};
  EXPECT_FALSE(is_permitted(table, "plugin:window|close", {"main", "main", true}));
  EXPECT_TRUE(is_permitted(table, "plugin:window|close", {"login", "login", true}));
  EXPECT_EQ(refusal_text("plugin:window|show"), "Command plugin:window|show not allowed by ACL");
}

// get_locale has no entry in the permission table and still reaches the dispatcher: the table is
// applied to the "plugin:" calls. Those never show up in `calls`; the bridge answers them itself,
// with the operation's result or the refusal text.
TEST_F(BridgeFixture, RoutesCommandsToTheDispatcherAndChecksFrameworkCalls) {
  bridge.receive("main", 1, true, message(key, "get_locale"));
  bridge.receive("main", 1, true, message(key, "plugin:app|version"));
  bridge.receive("main", 1, true, message(key, "plugin:window|show"));
  bridge.receive("main", 1, true, message(key, "plugin:app|name"));  // permitted nowhere here
  EXPECT_EQ(calls, std::vector<std::string>{"get_locale@main"});
  ASSERT_EQ(port.sent.size(), 4u);
  EXPECT_EQ(port.sent[0].record, delivery_record(1, OrderedJson("answered")));
  EXPECT_EQ(port.sent[1].record, delivery_record(1, OrderedJson("2.0.1")));
  EXPECT_EQ(port.sent[2].record,
            delivery_record(2, OrderedJson("Command plugin:window|show not allowed by ACL")));
  EXPECT_EQ(port.sent[3].record,
            delivery_record(2, OrderedJson("Command plugin:app|name not allowed by ACL")));
}

// The jobs for long messages are collected here and run by hand, so the test decides which one
// finishes first. Whatever that order is, calls and answers must keep the order in which the
// messages arrived.
TEST_F(BridgeFixture, LongMessagesAreReadAsideAndEverythingKeepsItsOrder) {
  std::vector<std::function<void()>> jobs;
  bridge.set_read_aside([&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); });
  // The text alone has kReadAsideBytes characters, so each message built around it is longer than
  // that, even the unreadable one with a single "{" in front.
  const std::string long_text(Bridge::kReadAsideBytes, 'a');
  bridge.receive("main", 1, true, message(key, "set_locale", R"({"v":")" + long_text + R"("})"));
  bridge.receive("main", 1, true, message(key, "get_locale"));
  bridge.receive("main", 1, true, message(key, "plugin:app|version"));
  bridge.receive("main", 1, true, "{" + long_text);  // unreadable: dropped in its turn
  bridge.receive("main", 1, true, message(key, "get_install"));
  // Two of the five messages are long. The short ones need no job, but they still wait behind the
  // first message.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(calls.empty()) << "nothing overtakes the message being read";
  EXPECT_TRUE(port.sent.empty());
  jobs[1]();  // the second long one is read first: still nothing goes before the first
  EXPECT_TRUE(calls.empty());
  // Reading the first message releases the whole queue: set_locale, get_locale,
  // plugin:app|version, the unreadable one, which is dropped, and get_install.
  jobs[0]();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"set_locale@main", "get_locale@main", "get_install@main"}));
  // One more than in `calls`: plugin:app|version is answered by the bridge and gives the third
  // record. The dropped message gives none.
  ASSERT_EQ(port.sent.size(), 4u);
  EXPECT_EQ(port.sent[2].record, delivery_record(1, OrderedJson("2.0.1")));

  // With nothing waiting, a short message is answered at once again.
  bridge.receive("main", 1, true, message(key, "get_locale"));
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_EQ(jobs.size(), 2u);
}

// These payloads are odd but not unreadable, so the messages are not dropped. Each one ends in an
// answer on its error callback, so the page is not left waiting.
TEST_F(BridgeFixture, HostileTextFormsStillReachTheirAnswer) {
  std::vector<ipc::Call> seen;
  bridge.set_dispatch([&](ipc::Call call) {
    // The reply has to come before the move on the next line, which leaves `call` in a state that
    // can no longer be relied on.
    call.reply(false, OrderedJson("refused"));
    seen.push_back(std::move(call));
  });
  bridge.receive("main", 1, true, message(key, "splash_log", R"({"message": "cut \ud83d"})"));
  // 1e400 is correct JSON grammar but lies beyond the largest double, about 1.8e308.
  bridge.receive("main", 1, true, message(key, "get_install", R"({"gameId": 1e400})"));
  bridge.receive("main", 1, true, message(key, "get_install", R"({"gameId": 1, "gameId": 2})"));
  // A framework call is refused by the bridge itself, naming the member.
  bridge.receive("main", 1, true, message(key, "plugin:app|version", R"({"a": [1, 2e999]})"));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::get<Json>(seen[0].args)["message"], "cut \uFFFD");
  EXPECT_TRUE(seen[0].faults.empty());
  // The faults go to the dispatcher, which refuses the call under its own name.
  EXPECT_EQ(seen[1].faults.out_of_range, (std::vector<std::vector<std::string>>{{"gameId"}}));
  // A repeated key is recorded as the path of the object that holds it, then the key. The path is
  // empty here because that object is the payload itself.
  EXPECT_EQ(seen[2].faults.repeated, (RepeatedKeys{{{}, "gameId"}}));
  ASSERT_EQ(port.sent.size(), 4u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(port.sent[i].record, delivery_record(2, OrderedJson("refused")));
  // 2e999 is the second item of the array `a`. Elements are counted from 0, so the text names
  // element 1.
  EXPECT_EQ(
      port.sent[3].record,
      delivery_record(
          2, OrderedJson(
                 "invalid args `a` for command `plugin:app|version`: element 1: invalid value: "
                 "a number out of range, expected a finite number")));
}

// Each message differs from an accepted one in a single point: the key, the top-document flag, the
// load number or the window label. Unlike a refused framework call, these get no answer at all,
// not even on the error callback.
TEST_F(BridgeFixture, DropsMessagesWithoutTheKeyOrFromOutsideTheTopDocument) {
  bridge.receive("main", 1, true, message("wrong", "get_locale"));
  bridge.receive("main", 1, false, message(key, "get_locale"));
  bridge.receive("main", 0, true, message(key, "get_locale"));   // an earlier load
  bridge.receive("ghost", 1, true, message(key, "get_locale"));  // no such window
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(port.sent.empty());
}

TEST_F(BridgeFixture, NewLoadChangesTheKeyAndDropsAnswersToTheOldOne) {
  Respond held;
  bridge.set_dispatch([&](ipc::Call call) {
    // Copies the reply out of the call, which is gone once this function returns, so that it can
    // be used after the next load has begun.
    held = [reply = call.reply](bool ok, OrderedJson v) { reply(ok, v); };
  });
  bridge.receive("main", 1, true, message(key, "get_locale"));
  // The new load retires both the old key and the answers still owed to the old document.
  // Delivered now, the late answer would run a callback number in a document that never made the
  // call.
  std::string second = bridge.begin_load("main", 2);
  EXPECT_NE(second, key);
  EXPECT_EQ(second.size(), 32u);
  held(true, OrderedJson("late"));
  EXPECT_TRUE(port.sent.empty());
  bridge.receive("main", 2, true, message(key, "get_locale"));  // the old key no longer opens
  bridge.end_window("main");
  EXPECT_TRUE(port.sent.empty());
}

// Listener ids count across windows: the listener in "main" gets 1 and the one in "login" gets 2.
// An event is delivered to the handler number the page gave, 9 or 5, and carries the id inside the
// record.
TEST_F(BridgeFixture, ListenersHearEventsByTargetUntilUnlistened) {
  bridge.receive("main", 1, true,
                 message(key, "plugin:event|listen",
                         R"({"event":"a:b","target":{"kind":"Any"},"handler":9})"));
  std::string login_key = bridge.begin_load("login", 1);
  bridge.receive(
      "login", 1, true,
      message(login_key, "plugin:event|listen",
              R"({"event":"a:b","target":{"kind":"Window","label":"login"},"handler":5})"));
  // A space and "!" are not accepted in an event name. The refusal arrives on error callback 2,
  // and its wording is left open.
  bridge.receive("main", 1, true,
                 message(key, "plugin:event|listen", R"({"event":"bad name!","handler":3})"));
  ASSERT_EQ(port.sent.size(), 3u);
  EXPECT_EQ(port.sent[0].record, delivery_record(1, OrderedJson(1)));
  EXPECT_TRUE(port.sent[2].record.starts_with("[2,"));
  port.sent.clear();

  // Emitted without a target, the event reaches the listener for any target as well as the one
  // bound to a window.
  bridge.emit("a:b", OrderedJson{{"x", 1}});
  ASSERT_EQ(port.sent.size(), 2u);
  EXPECT_EQ(port.sent[0].record,
            delivery_record(5, OrderedJson{{"event", "a:b"},
                                           {"id", 2},
                                           {"payload", {{"x", 1}}}}));  // login sorts first
  EXPECT_EQ(port.sent[1].record,
            delivery_record(9, OrderedJson{{"event", "a:b"}, {"id", 1}, {"payload", {{"x", 1}}}}));
  port.sent.clear();
  bridge.emit("a:b", nullptr, "main");  // a window's own event: "login" listens for its own only
  ASSERT_EQ(port.sent.size(), 1u);
  EXPECT_EQ(port.sent[0].label, "main");
  port.sent.clear();

  // eventId is the number that listen answered with, not the handler number.
  bridge.receive("main", 1, true,
                 message(key, "plugin:event|unlisten", R"({"event":"a:b","eventId":1})"));
  EXPECT_EQ(bridge.listener_count("main"), 0u);
  bridge.begin_load("login", 2);  // a new document drops the old subscriptions
  EXPECT_EQ(bridge.listener_count("login"), 0u);
}

// Messages are numbered from 0, so "b" has index 1. The end takes the next number, 2, which tells
// the receiver how many messages came before it.
TEST_F(BridgeFixture, ChannelNumbersItsMessagesAndEnds) {
  EXPECT_EQ(ChannelSender::channel_id(Json("__CHANNEL__:42")), 42);
  // In turn: the prefix without a number, a number with text after it, a JSON number, and digits
  // without the prefix.
  for (const Json& not_channel :
       {Json("__CHANNEL__:"), Json("__CHANNEL__:4x"), Json(42), Json("42")}) {
    EXPECT_FALSE(ChannelSender::channel_id(not_channel)) << not_channel.dump();
  }
  ChannelSender sender = bridge.channel("main", 42);
  sender.send(OrderedJson("a"));
  sender.send(OrderedJson("b"));
  sender.end();
  ASSERT_EQ(port.sent.size(), 3u);
  EXPECT_EQ(port.sent[1].record, delivery_record(42, OrderedJson{{"index", 1}, {"message", "b"}}));
  EXPECT_EQ(port.sent[2].record, delivery_record(42, OrderedJson{{"index", 2}, {"end", true}}));
}

// Paths are worked out as text. In the second row the empty part is skipped and "x/.." cancels
// out, which leaves /games/y. basename ignores a trailing slash and can strip a given ending, and
// extname gives the extension without its dot.
TEST(PathOperations, JoinBasenameAndBaseFolders) {
  struct Case {
    const char* op;
    Json args;
    Json expected;
  };
  for (const Case& c :
       {Case{"join", {{"paths", {"/games", "Velkarune", "bin"}}}, "/games/Velkarune/bin"},
        Case{"join", {{"paths", {"/games/", "", "x/../y"}}}, "/games/y"},
        Case{"basename", {{"path", "/games/Velkarune/"}}, "Velkarune"},
        Case{"basename", {{"path", "/g/a.zip"}, {"ext", ".zip"}}, "a"},
        Case{"dirname", {{"path", "/g/a.zip"}}, "/g"},
        Case{"extname", {{"path", "/g/a.zip"}}, "zip"},
        Case{"is_absolute", {{"path", "rel/x"}}, false}}) {
    auto out = path_operation(c.op, c.args, "com.velkarune.launcher");
    ASSERT_TRUE(out.ok()) << c.op << " " << out.error();
    EXPECT_EQ(to_sorted(*out), c.expected) << c.op;
  }
  // A missing argument and an unknown directory number must come back as errors, not as an empty
  // path.
  EXPECT_FALSE(path_operation("join", Json::object(), "id").ok());
  EXPECT_FALSE(path_operation("resolve_directory", {{"directory", 999}}, "id").ok());
  // Must be set before the call below, so that the expected path does not depend on the home
  // folder of whoever runs the test. The application identifier is added as the last folder.
  setenv("XDG_DATA_HOME", "/tmp/xdg-data-for-test", 1);
  auto local = path_operation("resolve_directory", {{"directory", 15}}, "com.velkarune.launcher");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(*local, OrderedJson("/tmp/xdg-data-for-test/com.velkarune.launcher"));
  EXPECT_TRUE(base_directory(18, "id").has_value());
}

TEST(AppScheme, AddressesKeepTheirPaths) {
  EXPECT_EQ(app_url("src/windows/main/main.html"),
            "velkarune://localhost/src/windows/main/main.html");
  EXPECT_TRUE(is_app_url("velkarune://localhost/src/windows/main/main.html#x"));
  // The host has to match as a whole; "localhost.evil" only begins with the right text.
  EXPECT_FALSE(is_app_url("velkarune://localhost.evil/x"));
  EXPECT_FALSE(is_app_url("https://localhost/x"));
  EXPECT_EQ(without_fragment("velkarune://localhost/a#b"), "velkarune://localhost/a");
  TestPages pages{SHELL_PAGES_DIR_FOR_UNIT, "default-src 'self'"};
  auto page = serve_test_page(pages, "/__test__/bridge.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->content_type, "text/html");
  // These paths have the test prefix but climb out of the folder, name a subfolder or name no
  // file, so each is answered with a 404.
  for (const char* outside :
       {"/__test__/../../../etc/passwd", "/__test__/sub/x.html", "/__test__/..", "/__test__/"}) {
    auto refused = serve_test_page(pages, outside);
    ASSERT_TRUE(refused) << outside;
    EXPECT_EQ(refused->status, 404) << outside;
  }
  // Without the test prefix there is no response at all, which a caller can tell apart from a 404.
  EXPECT_FALSE(serve_test_page(pages, "/src/windows/main/main.html"));
}

}  // namespace
}  // namespace velkarune::shell
