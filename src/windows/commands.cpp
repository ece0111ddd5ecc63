/*
 * Implements the window commands that pages call and registers them by name with the dispatcher.
 * Opening a child window runs in two stages: a task stores the target in a state object, then a
 * step on the main thread creates or reloads the window, places it, shows it and sends its opened
 * event. The child page fetches the target with a consume command, which empties it. The target
 * has to be stored before the window step, or the page could load and find nothing.
 */
#include "windows/commands.h"
#include "windows/commands_internal.h"

#include <fmt/format.h>

#include "core/event_table.h"
#include "core/logging.h"
#include "core/state_registry.h"
#include "ipc/dispatcher.h"
#include "windows/definitions.h"
#include "windows/routines.h"

namespace velkarune::windows {

namespace {

// open_child keeps a reference to one of these across its suspensions, so an instance has to
// outlive the task; the three constants below do, being at namespace scope.
struct ChildWindow {
  std::string_view label;
  std::string_view opened_event;
  std::string_view closing_event;
};

constexpr ChildWindow kLocate{kLocateLabel, events::kLocateOpened, events::kLocateClosed};
constexpr ChildWindow kInstall{kInstallLabel, events::kInstallOpened, events::kInstallClosed};
constexpr ChildWindow kSettings{kSettingsLabel, events::kSettingsOpened, events::kSettingsClosed};

// A success becomes JSON null; a failure passes its error on unchanged.
CommandResult answer(const Result<void>& outcome) {
  if (!outcome) return outcome.error();
  return OrderedJson(nullptr);
}

// Places the child's top-left corner so that it sits in the middle of "main". Whatever cannot be
// measured leaves the child where it is.
void centre_over_main(App& app, std::string_view label) {
  auto main_position = app.shell.outer_position(kMainLabel);
  auto main_size = app.shell.outer_size(kMainLabel);
  auto child_size = app.shell.outer_size(label);
  if (!main_position || !main_size || !child_size) return;
  auto scale = app.shell.scale_factor(kMainLabel);
  // The result is divided by the scale of "main" because the shell takes a logical position; an
  // unknown or non-positive scale counts as 1. With "main" at x 200 and 2400 wide, a child 1680
  // wide and a scale of 2, x is (200 + 720 / 2) / 2 = 280.
  const double factor = scale && *scale > 0 ? *scale : 1.0;
  const double x = (main_position->x + (main_size->width - child_size->width) / 2.0) / factor;
  const double y = (main_position->y + (main_size->height - child_size->height) / 2.0) / factor;
  (void)app.shell.set_logical_position(label, x, y);
}

// Brings a child window up: made when missing (else reloaded for its new target), owned by main and
// centred over it, then shown, focused and announced. Main thread.
Result<void> bring_up_child(App& app, const ChildWindow& child) {
  if (!app.shell.has_window(child.label)) {
    if (auto created = app.shell.create_window(*child_window_definition(child.label)); !created) {
      return window_error(created.error());
    }
    // Hooked only when created here: the reload branch keeps the window with whatever handler it
    // has, so reopening does not add another.
    attach_secondary_hook(app, child.label, std::string(child.closing_event));
  } else {
    (void)reload_window(app, child.label);  // the page then takes its new target
  }
  // Without "main" the child still opens, with no owner and no move.
  if (app.shell.has_window(kMainLabel)) {
    set_owner(app, child.label, kMainLabel);
    centre_over_main(app, child.label);
  }
  // Focus is tried even after a failed show, but then the show error is the one reported. The
  // opened event is sent only when both succeeded.
  auto shown = app.shell.show(child.label);
  auto focused = app.shell.focus(child.label);
  if (!shown) return window_error(shown.error());
  if (!focused) return window_error(focused.error());
  (void)app.shell.emit(child.opened_event, nullptr);
  return {};
}

// Waits until the Pending state is available, stores the target, then moves to the main thread for
// the window work. If the wait fails, no window is touched. If the window step fails, the target
// stays stored until the next set or take.
template <class Pending, class Value>
Task<CommandResult> open_child(App& app, const ChildWindow& child, std::optional<Value> target) {
  auto pending = co_await wait_for_state<Pending>(app.state);
  if (!pending) co_return pending.error();
  (*pending)->set(std::move(target));
  co_return answer(
      co_await app.runtime.run_on_main([&app, &child] { return bring_up_child(app, child); }));
}

}  // namespace

CommandResult open_main_window_cmd(App& app) { return answer(open_main_window(app)); }
CommandResult open_login_window_cmd(App& app) { return answer(open_login_window(app)); }

CommandResult splash_log(const std::string& message) {
  log::info("splash", message);
  return OrderedJson(nullptr);
}

Task<CommandResult> open_locate_window_cmd(App& app, std::uint32_t game_id) {
  return open_child<PendingLocateGameId>(app, kLocate, std::optional<std::uint32_t>(game_id));
}

Task<CommandResult> open_install_window_cmd(App& app, std::uint32_t game_id) {
  return open_child<PendingInstallGameId>(app, kInstall, std::optional<std::uint32_t>(game_id));
}

Task<CommandResult> open_settings_window_cmd(App& app, std::optional<std::uint32_t> game_id,
                                             std::optional<game::GameVariant> variant) {
  // A variant without a game id is dropped, and the empty target then replaces any earlier one.
  // Game id 7 without a variant becomes {7, Live}.
  std::optional<SettingsTarget> target;
  if (game_id) target = SettingsTarget{*game_id, variant.value_or(game::GameVariant::Live)};
  return open_child<PendingSettingsTarget>(app, kSettings, std::move(target));
}

CommandResult close_locate_window_cmd(App& app) { return answer(close_locate_window(app)); }
CommandResult close_install_window_cmd(App& app) { return answer(close_install_window(app)); }
CommandResult close_settings_window_cmd(App& app) { return answer(close_settings_window(app)); }

CommandResult consume_pending_locate_game_id(PendingLocateGameId& pending) {
  auto id = pending.take();
  // Tests presence, not value, so a stored id of 0 answers 0 and not null.
  return id ? OrderedJson(*id) : OrderedJson(nullptr);
}

CommandResult consume_pending_install_game_id(PendingInstallGameId& pending) {
  auto id = pending.take();
  return id ? OrderedJson(*id) : OrderedJson(nullptr);
}

CommandResult consume_pending_settings_game_id(PendingSettingsTarget& pending) {
  auto target = pending.take();
  if (!target) return OrderedJson(nullptr);
  OrderedJson out = OrderedJson::object();
  out["gameId"] = target->game_id;
  out["variant"] = std::string(game::variant_text(target->variant));
  return out;
}

void register_commands(ipc::Dispatcher& dispatcher) {
  using ipc::Args;
  using ipc::CommandContext;
  auto main = [&dispatcher](std::string_view name, auto body) {
    dispatcher.set_main_body(
        name, [body](const CommandContext& ctx, const Args& args) { return body(ctx, args); });
  };
  // The context and arguments are taken by value so that they live in the coroutine's frame while
  // the awaited body is suspended; references could dangle once the dispatcher's call had
  // returned.
  auto task = [&dispatcher](std::string_view name, auto body) {
    dispatcher.set_task_body(name, [body](CommandContext ctx, Args args) -> Task<CommandResult> {
      co_return co_await body(*ctx.app, args);
    });
  };

  main("open_main_window_cmd",
       [](const CommandContext& ctx, const Args&) { return open_main_window_cmd(*ctx.app); });
  main("open_login_window_cmd",
       [](const CommandContext& ctx, const Args&) { return open_login_window_cmd(*ctx.app); });
  main("splash_log",
       [](const CommandContext&, const Args& args) { return splash_log(args.text("message")); });
  task("open_locate_window_cmd",
       [](App& app, const Args& args) { return open_locate_window_cmd(app, args.u32("gameId")); });
  task("open_install_window_cmd",
       [](App& app, const Args& args) { return open_install_window_cmd(app, args.u32("gameId")); });
  task("open_settings_window_cmd", [](App& app, const Args& args) {
    // The dispatcher has refused every text but "live" and "ptr".
    auto variant = args.optional_variant("variant");
    // An absent variant stays absent here; open_settings_window_cmd picks the default.
    return open_settings_window_cmd(app, args.optional_u32("gameId"),
                                    variant ? game::parse_variant(*variant) : std::nullopt);
  });
  main("close_locate_window_cmd",
       [](const CommandContext& ctx, const Args&) { return close_locate_window_cmd(*ctx.app); });
  main("close_install_window_cmd",
       [](const CommandContext& ctx, const Args&) { return close_install_window_cmd(*ctx.app); });
  main("close_settings_window_cmd",
       [](const CommandContext& ctx, const Args&) { return close_settings_window_cmd(*ctx.app); });
  main("consume_pending_locate_game_id", [](const CommandContext& ctx, const Args&) {
    return consume_pending_locate_game_id(*ctx.state<PendingLocateGameId>());
  });
  main("consume_pending_install_game_id", [](const CommandContext& ctx, const Args&) {
    return consume_pending_install_game_id(*ctx.state<PendingInstallGameId>());
  });
  main("consume_pending_settings_game_id", [](const CommandContext& ctx, const Args&) {
    return consume_pending_settings_game_id(*ctx.state<PendingSettingsTarget>());
  });
}

}  // namespace velkarune::windows
