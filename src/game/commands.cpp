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

using ipc::CommandContext;
using ipc::CommandResult;

Library library_of(const CommandContext& ctx) {
  App* app = ctx.app;
  Library library{app->stores, [app] { (void)app->shell.emit(events::kInstallsChanged, nullptr); }};
  if (auto tracker = app->state.get<LaunchTracker>()) {
    library.is_running = [tracker](std::uint32_t game_id) {
      return tracker->has_live_copies(game_id);
    };
  }
  return library;
}

CommandResult null_or_error(const Result<void>& result) {
  if (!result.ok()) return result.error();
  return OrderedJson(nullptr);
}

// A setter command: "gameId" and one value, one field of the record changed.
template <class Value, class Apply>
auto live_setter(Apply apply) {
  return [apply](const CommandContext& ctx, std::uint32_t game_id,
                 const Value& value) -> CommandResult {
    auto library = library_of(ctx);
    return null_or_error(
        set_game_field(library, game_id, [&](GameInstall& r) { apply(r, value); }));
  };
}

template <class Value, class Apply>
auto ptr_setter(Apply apply) {
  return [apply](const CommandContext& ctx, std::uint32_t game_id,
                 const Value& value) -> CommandResult {
    auto library = library_of(ctx);
    return null_or_error(
        set_game_ptr_field(library, game_id, [&](GamePtrInstall& p) { apply(p, value); }));
  };
}

// A command on one game: "gameId" and one more argument handed to the body.
template <class Value, class Body>
auto game_command(Body body) {
  return [body](const CommandContext& ctx, std::uint32_t game_id,
                const Value& value) -> CommandResult {
    auto library = library_of(ctx);
    return null_or_error(body(library, game_id, value));
  };
}

}  // namespace

void register_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_main_body("get_install",
                           [](const CommandContext& ctx, std::uint32_t game_id) -> CommandResult {
                             auto library = library_of(ctx);
                             auto install = get_install(library, game_id);
                             return install ? install_page_json(*install) : OrderedJson(nullptr);
                           });
  dispatcher.set_main_body("list_installs", [](const CommandContext& ctx) -> CommandResult {
    auto library = library_of(ctx);
    auto entries = list_installs(library);
    if (!entries.ok()) return entries.error();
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
      "save_install",
      [](const CommandContext& ctx, std::uint32_t game_id, const std::string& install_path,
         const std::string& executable, const std::string& language) -> CommandResult {
        auto library = library_of(ctx);
        auto saved = save_install(library, game_id, install_path, executable, language);
        if (!saved.ok()) return saved.error();
        return install_page_json(*saved);
      });
  dispatcher.set_main_body("probe_install",
                           [](const CommandContext&, const std::string& install_path,
                              const std::vector<std::string>& supported_languages,
                              const std::string& expected_version) -> CommandResult {
                             return probe_result_json(probe_install(
                                 install_path, supported_languages, expected_version));
                           });
  dispatcher.set_main_body("uninstall_game", game_command<bool>(uninstall_game));
  dispatcher.set_main_body("uninstall_game_ptr", game_command<bool>(uninstall_game_ptr));
  dispatcher.set_main_body("set_game_language", game_command<std::string>(set_game_language));
  dispatcher.set_main_body("set_game_ptr_language",
                           game_command<std::string>(set_game_ptr_language));

  dispatcher.set_main_body(
      "set_game_executable",
      live_setter<std::string>([](GameInstall& r, const std::string& v) { r.executable = v; }));
  dispatcher.set_main_body(
      "set_game_install_path",
      live_setter<std::string>([](GameInstall& r, const std::string& v) { r.install_path = v; }));
  dispatcher.set_main_body(
      "set_game_disable_autologin",
      live_setter<bool>([](GameInstall& r, bool v) { r.disable_autologin = v; }));
  dispatcher.set_main_body(
      "set_game_extra_args",
      live_setter<std::string>([](GameInstall& r, const std::string& v) { r.extra_args = v; }));
  dispatcher.set_main_body(
      "set_game_data_version",
      live_setter<std::uint32_t>([](GameInstall& r, std::uint32_t v) { r.data_version = v; }));
  dispatcher.set_main_body(
      "set_game_ptr_executable",
      ptr_setter<std::string>([](GamePtrInstall& p, const std::string& v) { p.executable = v; }));
  dispatcher.set_main_body(
      "set_game_ptr_disable_autologin",
      ptr_setter<bool>([](GamePtrInstall& p, bool v) { p.disable_autologin = v; }));
  dispatcher.set_main_body(
      "set_game_ptr_extra_args",
      ptr_setter<std::string>([](GamePtrInstall& p, const std::string& v) { p.extra_args = v; }));
  register_launch_commands(dispatcher);
}

}  // namespace velkarune::game
