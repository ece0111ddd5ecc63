// launcher-harness: hosts the launcher's back end (configuration, stores, runtime, state, the
// dispatcher with every registered command) behind the headless shell, for tests in any language.
// The GLib main loop runs on the main thread as in the launcher; every request is dispatched there.
// It starts as the launcher does: the five start windows of the application context (splash
// visible; login, locate, install, settings hidden), then the set-up routine with the harness's own
// arguments, so `launcher-harness --minimized` is the start at login. The window lines of that
// start come before any reply. A failed set-up prints "setup failed: <error>" to standard error and
// exits with status 1.
//
// The session token goes to the real credential store (the Secret Service), as in the launcher;
// tests run the harness on a private bus with gnome-keyring (tests/integration/account/
// with-keyring.sh). The start-at-login entry is written under XDG_CONFIG_HOME, as the launcher's.
//
// Configuration comes from the environment as in the launcher (XDG_DATA_HOME or HOME for the data
// folder, VELKARUNE_API_URL and the other service addresses, VELKARUNE_LOG). Log lines go to
// standard error; standard output carries only the lines below, one JSON object each, written by
// one writer so lines never interleave.
//
// Input, one request per line:
//   {"id": <any JSON>, "cmd": "<command>", "args": {...}, "window": "<label>"}
//   "args" may be missing (an empty object). "window" names the calling window: the call is
//   then held to that window's list of commands as the page's call would be (ipc/window_commands.h)
//   and refused outside it. Without "window" the request is the test's own call, which stands for
//   no page: no window's list bounds it, and the bodies see the window "main".
//   A line is read as the bridge reads a page's message: a lone surrogate escape is U+FFFD, and a
//   key given twice or a number out of range inside "args" refuses the call under its id.
// Output:
//   {"id": <id>, "ok": <value>}        the call resolved (null for an empty result)
//   {"id": <id>, "err": <value>}       the call was rejected: an AppError object
//                                      {"code", "message", "errorId"} or a refusal string
//   {"event": "<name>", "payload": <value>}
//                                      an event the back end sent to the pages
//   {"window": "<operation>", "label": "<label>", "detail": {...}, "error": "<text>"}
//                                      a window facility operation: create_window, show, hide,
//                                      focus, unminimize, close, destroyed, eval, set_owner,
//                                      set_logical_position, create_tray (label = tray id);
//                                      "detail" only when the operation has details, "error" only
//                                      when it failed; a window that create_window made adds its
//                                      "size" {"width", "height"} (the scale factor is 1)
//   {"exit": <code>}                   the back end asked the event loop to exit
//   {"id": <id or null>, "err": "invalid request: <reason>"}
//                                      an input line that is not a request object
// At the end of its input, once every call has replied, the harness exits with status 0. After an
// exit request it reads no further requests, waits for the calls in flight and exits with that
// code. Either way it leaves through the launcher's exit path, so the agent it started ends with
// it.
//
// `launcher-harness --print-commands` prints the dispatcher's command table instead, as one JSON
// array, and exits: per command {"name", "runs": "main"|"task", "args": [{"key", "kind"}, ...]}
// with the arguments in reading order (shared state inputs are not arguments and are left out), and
// "windows", the labels whose pages may call it.
// The pages' test of their command wrappers compares itself with it.
// `launcher-harness --print-settings` prints the table of settings likewise, as
// settings/setting_table_text.h writes it; the pages' own table of settings is held to it.
// `launcher-harness --print-events` prints the table of events, as core/event_table_text.h writes
// it; the pages' listeners are held to it.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <glib.h>

#include "application_context.h"
#include "commands.h"
#include "config.h"
#include "core/app.h"
#include "core/event_table_text.h"
#include "core/json_internal.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "core/state_registry.h"
#include "core/store.h"
#include "ipc/command_table.h"
#include "ipc/command_table_text.h"
#include "ipc/dispatcher.h"
#include "ipc/window_commands.h"
#include "lib_internal.h"
#include "settings/setting_table_text.h"
#include "setup.h"
#include "shell/app_context.h"
#include "shell/headless_shell.h"

namespace velkarune {
namespace {

// The table as the pages' build reads it, with the windows whose pages may call each command.
OrderedJson command_table_json() {
  OrderedJson commands = ipc::command_table_json();
  for (const ipc::CommandSpec& spec : ipc::command_table()) {
    OrderedJson windows = OrderedJson::array();
    for (std::string_view label : ipc::windows_calling(spec)) windows.push_back(label);
    commands[ipc::command_index(spec)]["windows"] = std::move(windows);
  }
  return commands;
}

// The one writer of standard output.
class Output {
 public:
  void line(const OrderedJson& value) {
    const std::string text = dump_ordered(value) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

OrderedJson operation_line(const shell::HeadlessShell& shell,
                           const shell::HeadlessShell::Operation& op) {
  OrderedJson line{{"window", op.name}, {"label", op.label}};
  if (!op.detail.is_null()) line["detail"] = op.detail;
  if (op.error) line["error"] = *op.error;
  if (op.name == "create_window" && !op.error) {
    if (auto made = shell.window(op.label)) {
      line["size"] = OrderedJson{{"width", made->size.width}, {"height", made->size.height}};
    }
  }
  return line;
}

// Runs fn on the main thread through a source of the loop's context. Runtime::post_main may run a
// function at once on the calling thread when it can take the context; the reader's work must stay
// on the main thread, where the dispatcher and the shell are used.
template <class F>
void post_to_loop(GMainContext* context, F fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      new F(std::move(fn)), +[](gpointer data) { delete static_cast<F*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

// A request line as the reader thread read it: the page's own reading (a lone surrogate is U+FFFD
// and faults of the arguments, a repeated key or a number out of range, go to the dispatcher, which
// refuses the call under its id), done there so that a start's whole manifest is not parsed on the
// main thread.
using ReadLine = Result<MessageJson, std::string>;

// Lines read by the reader thread, handed to the main thread in their order; blank ones are left
// out.
class Inbox {
 public:
  void push(ReadLine line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::optional<ReadLine> pop() {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return std::nullopt;
    ReadLine line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::deque<ReadLine> lines_;
};

class Harness {
 public:
  Harness(GMainLoop* loop, ipc::Dispatcher& dispatcher, Output& out)
      : loop_(loop), dispatcher_(dispatcher), out_(out) {}

  // Main thread: the requests that arrived so far, in order.
  void drain(Inbox& inbox) {
    while (auto line = inbox.pop()) {
      if (!accepting_) continue;
      handle(std::move(*line));
    }
  }

  // Main thread: the input ended (or an exit was requested); finish once the calls have replied.
  void stop_accepting(int code) {
    if (!accepting_) return;
    accepting_ = false;
    std::lock_guard lock(mutex_);
    exit_code_ = code;
    ended_ = true;
    finish_if_idle();
  }

  int exit_code() const { return exit_code_; }
  bool accepting() const { return accepting_; }

 private:
  void handle(ReadLine parsed) {
    if (!parsed) {
      out_.line(OrderedJson{{"id", nullptr}, {"err", "invalid request: " + parsed.error()}});
      return;
    }
    Json& request = parsed->value;
    const OrderedJson id =
        request.is_object() && request.contains("id") ? to_ordered(request["id"]) : nullptr;
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      out_.line(OrderedJson{{"id", id},
                            {"err", "invalid request: expected an object with a string \"cmd\""}});
      return;
    }
    std::string window = "main";
    bool from_test_driver = true;
    if (auto it = request.find("window"); it != request.end() && it->is_string()) {
      window = it->get<std::string>();
      from_test_driver = false;
    }
    Json args = Json::object();
    if (auto it = request.find("args"); it != request.end()) args = std::move(*it);

    {
      std::lock_guard lock(mutex_);
      ++pending_;
    }
    // The reply may come from a worker thread; it writes its line and counts the call done.
    auto reply = [this, id](bool ok, OrderedJson value) {
      out_.line(OrderedJson{{"id", id}, {ok ? "ok" : "err", std::move(value)}});
      std::lock_guard lock(mutex_);
      --pending_;
      finish_if_idle();
    };
    ipc::Call call{
        request["cmd"].get<std::string>(), std::move(args), std::move(window), std::move(reply),
        parsed->faults.within("args"),     from_test_driver};
    dispatcher_.dispatch_or_reject(std::move(call));
  }

  // Under mutex_.
  void finish_if_idle() {
    if (ended_ && pending_ == 0) g_main_loop_quit(loop_);
  }

  GMainLoop* loop_;
  ipc::Dispatcher& dispatcher_;
  Output& out_;
  bool accepting_ = true;  // main thread only
  std::mutex mutex_;
  int pending_ = 0;
  bool ended_ = false;
  int exit_code_ = 0;
};

}  // namespace
}  // namespace velkarune

int main(int argc, char** argv) {
  using namespace velkarune;
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && args[1] == "--print-commands") {
    std::cout << command_table_json().dump() << std::endl;
    return 0;
  }
  if (args.size() == 2 && args[1] == "--print-settings") {
    std::cout << settings::setting_table_json().dump() << std::endl;
    return 0;
  }
  if (args.size() == 2 && args[1] == "--print-events") {
    std::cout << events::event_table_json().dump() << std::endl;
    return 0;
  }
  log::init_from_environment();
  const Config config = Config::from_environment();
  auto built = build_context_on_large_stack(
      [&config] { return build_app_context(shell::EmbeddedFiles::built_in(), config); });
  if (!built) {
    std::fprintf(stderr, "setup failed: %s\n", built.error().c_str());
    return 101;
  }
  const shell::ApplicationContext context_definition = std::move(*built);

  GMainContext* context = g_main_context_default();
  GMainLoop* loop = g_main_loop_new(context, FALSE);

  StoreRegistry stores(app_data_dir());
  Runtime runtime(context);
  StateRegistry state;
  // Every operation and event is written out as it happens; the shell keeps none of them.
  shell::HeadlessShell shell(shell::HeadlessShell::Keep::Nothing);
  App app{state, stores, runtime, shell, config};
  ipc::Dispatcher dispatcher(app);
  register_all_commands(dispatcher);

  Output out;
  Harness harness(loop, dispatcher, out);
  shell.set_event_listener([&out](const shell::HeadlessShell::Event& event) {
    out.line(OrderedJson{{"event", event.name}, {"payload", event.payload}});
  });
  // The launcher's exit handler; the exit itself is seen below as the shell's recorded operation.
  shell.on_exit_requested([&app](int) { on_run_event(app, RunEvent::ExitRequested); });
  shell.set_operation_listener([&out, &harness, &shell](const shell::HeadlessShell::Operation& op) {
    if (op.name != "exit") {
      out.line(operation_line(shell, op));
      return;
    }
    const int code = op.detail.value("code", 0);
    out.line(OrderedJson{{"exit", code}});
    post_to_loop(g_main_context_default(), [&harness, code] { harness.stop_accepting(code); });
  });

  Inbox inbox;
  std::atomic<bool> input_ended = false;
  std::thread reader;

  // Everything below runs on the main thread once the loop is running.
  post_to_loop(context, [&] {
    // The launcher's start, on the main thread before the first request is read.
    for (const shell::WindowDefinition& definition : context_definition.windows) {
      if (auto created = shell.create_window(definition); !created) {
        std::fprintf(stderr, "setup failed: window %s: %s\n", definition.label.c_str(),
                     created.error().c_str());
        std::exit(1);
      }
    }
    on_run_event(app, RunEvent::Ready);
    SetupOptions options;
    options.args = args;
    if (auto done = setup_app(app, std::move(options)); !done) {
      std::fprintf(stderr, "setup failed: %s\n", app_error_display(done.error()).c_str());
      std::exit(1);
    }
    reader = std::thread([&] {
      // stdio's own line reader: std::cin, kept in step with stdio, takes a character at a time,
      // most of a second for a start's line of tens of megabytes.
      char* buffer = nullptr;
      std::size_t capacity = 0;
      ssize_t length = 0;
      while ((length = ::getline(&buffer, &capacity, stdin)) >= 0) {
        std::string_view line(buffer, static_cast<std::size_t>(length));
        if (line.ends_with('\n')) line.remove_suffix(1);
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        inbox.push(parse_json_message(line));
        post_to_loop(context, [&] { harness.drain(inbox); });
      }
      std::free(buffer);
      input_ended = true;
      post_to_loop(context, [&] {
        harness.drain(inbox);
        harness.stop_accepting(0);
      });
    });
  });

  g_main_loop_run(loop);

  // The end of input is an exit like a requested one.
  if (!shell.exit_code()) on_run_event(app, RunEvent::ExitRequested);
  on_run_event(app, RunEvent::Exit);
  const bool pools_ended = runtime.shutdown();
  log::flush();
  std::fflush(stdout);
  // After an exit request the reader may still wait for input that will not come, and a pool
  // thread may still be inside a job: leave without waiting for either.
  if (!input_ended || !pools_ended) std::_Exit(harness.exit_code());
  reader.join();
  g_main_loop_unref(loop);
  return harness.exit_code();
}
