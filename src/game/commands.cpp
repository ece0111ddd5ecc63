/*
 * Connects the page's command names to the game service. A typical body builds a Library from the
 * command context, reads its arguments by key, calls one service function and turns the outcome
 * into JSON or an error. Commands that share a shape are built from small templates, which combine
 * an argument reader with a service function or a field assignment; the others are written out in
 * place. Registration stores these bodies in the dispatcher, so whatever they capture must outlive
 * the call that registers them.
 */
#include "game/commands.h"

#include "core/event_table.h"
#include "core/store.h"
#include "game/launch.h"
#include "game/launch_tracker.h"
#include "game/record_commands.h"
#include "game/service.h"
#include "shell/shell.h"

namespace velkarune::game {

namespace {

using ipc::Args;
using ipc::CommandContext;
using ipc::CommandResult;

// Built anew for each command. The callbacks capture the app pointer and the tracker by value, not
// the context, so they do not depend on the context's lifetime. Without a registered
// LaunchTracker, is_running keeps its default.
Library library_of(const CommandContext& ctx) {
  App* app = ctx.app;
  // The emit result is dropped on purpose: a page that could not be notified does not turn a
  // finished change into an error.
  Library library{app->stores, [app] { (void)app->shell.emit(events::kInstallsChanged, nullptr); }};
  if (auto tracker = app->state.get<LaunchTracker>()) {
    library.is_running = [tracker](std::uint32_t game_id) {
      return tracker->has_live_copies(game_id);
    };
  }
  return library;
}

// Success is answered with JSON null, so a page can tell it from an error but gets no data back.
CommandResult null_or_error(const Result<void>& result) {
  if (!result.ok()) return result.error();
  return OrderedJson(nullptr);
}

// A setter command: "gameId" and one value, one field of the record changed.
template <class Read, class Apply>
ipc::MainBody live_setter(Read read, Apply apply) {
  // read and apply are captured by copy because the body runs long after live_setter has returned.
  // For "set_game_executable" with gameId 7 and executable "a.exe", read yields "a.exe" and apply
  // assigns it to the executable of game 7's record.
  return [read, apply](const CommandContext& ctx, const Args& args) -> CommandResult {
    auto library = library_of(ctx);
    auto value = read(args);
    return null_or_error(
        set_game_field(library, args.u32("gameId"), [&](GameInstall& r) { apply(r, value); }));
  };
}

// The counterpart of live_setter for the PTR record: the same flow, but through
// set_game_ptr_field, so apply receives a GamePtrInstall.
template <class Read, class Apply>
ipc::MainBody ptr_setter(Read read, Apply apply) {
  return [read, apply](const CommandContext& ctx, const Args& args) -> CommandResult {
    auto library = library_of(ctx);
    auto value = read(args);
    return null_or_error(set_game_ptr_field(library, args.u32("gameId"),
                                            [&](GamePtrInstall& p) { apply(p, value); }));
  };
}

// Keeps the pointer, not a copy of the key, so the key must be a string literal or live as long as
// the command.
auto text_of(const char* key) {
  return [key](const Args& args) { return args.text(key); };
}
auto boolean_of(const char* key) {
  return [key](const Args& args) { return args.boolean(key); };
}

// A command on one game: "gameId" and one more argument handed to the body.
template <class Body, class Read>
ipc::MainBody game_command(Body body, Read read) {
  return [body, read](const CommandContext& ctx, const Args& args) -> CommandResult {
    auto library = library_of(ctx);
    return null_or_error(body(library, args.u32("gameId"), read(args)));
  };
}

}  // namespace

void register_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_main_body("get_install",
                           [](const CommandContext& ctx, const Args& args) -> CommandResult {
                             auto library = library_of(ctx);
                             auto install = get_install(library, args.u32("gameId"));
                             // An unknown game is answered with null, not with an error.
                             return install ? install_page_json(*install) : OrderedJson(nullptr);
                           });
  dispatcher.set_main_body("list_installs",
                           [](const CommandContext& ctx, const Args&) -> CommandResult {
                             auto library = library_of(ctx);
                             auto entries = list_installs(library);
                             if (!entries.ok()) return entries.error();
                             // Starts as an array so that an empty library gives [] and not null.
                             // The rows keep the order in which list_installs returned them.
                             OrderedJson out = OrderedJson::array();
                             for (const auto& entry : *entries) {
                               OrderedJson item = OrderedJson::object();
                               item["game_id"] = entry.game_id;
                               item["install"] = install_page_json(entry.install);
                               out.push_back(std::move(item));
                             }
                             return out;
                           });
  dispatcher.set_main_body(
      "save_install", [](const CommandContext& ctx, const Args& args) -> CommandResult {
        auto library = library_of(ctx);
        auto saved = save_install(library, args.u32("gameId"), args.text("installPath"),
                                  args.text("executable"), args.text("language"));
        if (!saved.ok()) return saved.error();
        // Answers with the record that the service returned, not with the arguments, so the page
        // shows what save_install made of them.
        return install_page_json(*saved);
      });
  dispatcher.set_main_body(
      "probe_install", [](const CommandContext&, const Args& args) -> CommandResult {
        // Works from the arguments alone: no Library is built, and the answer is always a probe
        // result, with no error branch here.
        return probe_result_json(probe_install(args.text("installPath"),
                                               args.texts("supportedLanguages"),
                                               args.text("expectedVersion")));
      });
  dispatcher.set_main_body("uninstall_game",
                           game_command(uninstall_game, boolean_of("removeFiles")));
  dispatcher.set_main_body("uninstall_game_ptr",
                           game_command(uninstall_game_ptr, boolean_of("removeFiles")));
  // The language commands go through service functions of their own, unlike the one-field setters
  // below.
  dispatcher.set_main_body("set_game_language",
                           game_command(set_game_language, text_of("language")));
  dispatcher.set_main_body("set_game_ptr_language",
                           game_command(set_game_ptr_language, text_of("language")));

  // From here on each command changes one field. The argument keys differ: the executable and the
  // path have named keys, the others use "value", and the pages must send exactly these.
  dispatcher.set_main_body(
      "set_game_executable",
      live_setter(text_of("executable"),
                  [](GameInstall& r, const std::string& v) { r.executable = v; }));
  dispatcher.set_main_body(
      "set_game_install_path",
      live_setter(text_of("installPath"),
                  [](GameInstall& r, const std::string& v) { r.install_path = v; }));
  dispatcher.set_main_body(
      "set_game_disable_autologin",
      live_setter(boolean_of("value"), [](GameInstall& r, bool v) { r.disable_autologin = v; }));
  dispatcher.set_main_body("set_game_extra_args",
                           live_setter(text_of("value"), [](GameInstall& r, const std::string& v) {
                             r.extra_args = v;
                           }));
  dispatcher.set_main_body(
      "set_game_data_version",
      live_setter([](const Args& args) { return args.u32("value"); },
                  [](GameInstall& r, std::uint32_t v) { r.data_version = v; }));
  // The PTR setters change fields named like the live ones, but in the separate GamePtrInstall
  // record.
  dispatcher.set_main_body(
      "set_game_ptr_executable",
      ptr_setter(text_of("executable"),
                 [](GamePtrInstall& p, const std::string& v) { p.executable = v; }));
  dispatcher.set_main_body(
      "set_game_ptr_disable_autologin",
      ptr_setter(boolean_of("value"), [](GamePtrInstall& p, bool v) { p.disable_autologin = v; }));
  dispatcher.set_main_body(
      "set_game_ptr_extra_args",
      ptr_setter(text_of("value"),
                 [](GamePtrInstall& p, const std::string& v) { p.extra_args = v; }));
  // Called from here so that one call to register_commands also brings in the launch commands.
  register_launch_commands(dispatcher);
}

}  // namespace velkarune::game
