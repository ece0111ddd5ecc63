/*
 * Answers the settings commands: getters turn a stored setting into JSON, and setters check the
 * argument where it names a choice, store it and answer null. Where a setting also acts outside
 * the store, as with start at login, the download speed limit or the change event, the store comes
 * first; a failed store ends the command with its error, while a failure of the later step is only
 * logged. register_commands ties each body to its command name, taking the switches from the
 * setting table and the rest by hand.
 */
#include "settings/commands.h"
#include "settings/commands_internal.h"

#include <fmt/format.h>

#include "core/event_table.h"
#include "core/input_rules.h"
#include "core/logging.h"
#include "core/state_registry.h"
#include "ipc/dispatcher.h"
#include "platform/autostart.h"
#include "settings/service.h"
#include "settings/setting_table.h"
#include "shell/shell.h"

namespace velkarune::settings {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::settings::commands";

// Turns a store's outcome into a command's answer: the error as it came, or JSON null, since a
// setter has no value to report.
CommandResult done(const Result<void>& outcome) {
  if (!outcome) return outcome.error();
  return OrderedJson(nullptr);
}

// Parses an enumeration argument and stores its text; an unknown text answers the refusal.
template <class Parse>
CommandResult set_enumerated(App& app, const char* key, const std::string& value, Parse parse,
                             std::string_view refusal) {
  auto parsed = parse(value);
  if (!parsed) return AppError::invalid_input(fmt::format("{}: {}", refusal, excerpt(value)));
  // Stores the text of the parsed value, not the caller's, so the setting holds the spelling that
  // to_text gives whatever form parse accepted. An unknown text has already returned above and
  // leaves the old setting in place.
  return done(write_setting(app, key, std::string(to_text(*parsed))));
}

}  // namespace

CommandResult get_locale(App& app) {
  // This getter is more than a read: resolve_locale runs first on each call, and the answer comes
  // from the read that follows it.
  resolve_locale(app);
  return OrderedJson(std::string(to_text(read_locale(app))));
}

CommandResult set_locale(App& app, const std::string& locale) {
  auto parsed = parse_locale(locale);
  if (!parsed) return AppError::invalid_input(fmt::format("unknown locale: {}", excerpt(locale)));
  // Locales go through store_locale and not a plain write_setting, which is why this setter does
  // not use set_enumerated.
  return done(store_locale(app, *parsed));
}

CommandResult get_close_behavior(App& app) {
  return OrderedJson(std::string(to_text(read_close_behavior(app))));
}

CommandResult set_close_behavior(App& app, const std::string& value) {
  return set_enumerated(app, keys::kCloseBehavior, value, parse_close_behavior,
                        "unknown close behavior");
}

CommandResult get_game_launch_behavior(App& app) {
  return OrderedJson(std::string(to_text(read_game_launch_behavior(app))));
}

CommandResult set_game_launch_behavior(App& app, const std::string& value) {
  return set_enumerated(app, keys::kGameLaunchBehavior, value, parse_game_launch_behavior,
                        "unknown game launch behavior");
}

CommandResult get_start_page(App& app) {
  return OrderedJson(std::string(to_text(read_start_page(app))));
}

CommandResult set_start_page(App& app, const std::string& value) {
  return set_enumerated(app, keys::kStartPage, value, parse_start_page, "unknown start page");
}

CommandResult get_last_selected_game(App& app) {
  return OrderedJson(read_last_selected_game_id(app));
}

CommandResult set_last_selected_game(App& app, std::uint32_t game_id) {
  // The id is stored as given; this command does not check that such a game exists.
  return done(write_setting(app, keys::kLastSelectedGameId, game_id));
}

CommandResult get_default_install_dir(App& app) {
  auto dir = read_default_install_dir(app);
  // Without a folder the answer is null, which a page can tell apart from a path.
  return dir ? OrderedJson(*dir) : OrderedJson(nullptr);
}

CommandResult set_default_install_dir(App& app, const std::optional<std::string>& value) {
  // A missing value and an empty text both remove the entry, so this command never stores an empty
  // path.
  if (!value || value->empty()) return done(remove_setting(app, keys::kDefaultInstallDir));
  return done(write_setting(app, keys::kDefaultInstallDir, *value));
}

CommandResult get_download_speed_limit(App& app) { return OrderedJson(read_speed_limit_mbps(app)); }

namespace {

// "0" for no limit, else the number followed by "M".
std::string speed_limit_text(std::uint32_t mbps) {
  // Used for the warning text only: a limit of 25 is stored and passed to apply as the number 25
  // and logged as "25M".
  return mbps == 0 ? "0" : fmt::format("{}M", mbps);
}

}  // namespace

// Stores the limit, then lets apply pass it on. value and apply are taken by value, so the
// coroutine keeps its own copies while it is suspended.
Task<CommandResult> set_download_speed_limit(App& app, std::uint32_t value, AgentSpeedLimit apply) {
  if (auto stored = write_setting(app, keys::kDownloadSpeedLimitMbps, value); !stored)
    co_return stored.error();
  // Without an apply function the command ends here, with the limit stored.
  if (!apply) co_return OrderedJson(nullptr);
  auto applied = co_await apply(app, value);
  // The outcome has three cases: no result at all, which passes silently, a success, and a
  // failure, which is logged. The command answers null in each of them because the limit is
  // already stored.
  if (applied && !applied->ok()) {
    log::warn(kTarget, fmt::format("speed-limit changeGlobalOption({}) failed: {}",
                                   speed_limit_text(value), app_error_display(applied->error())));
  }
  co_return OrderedJson(nullptr);
}

CommandResult get_bool_setting(App& app, const char* key) {
  return OrderedJson(read_bool_setting(app, key));
}

CommandResult set_bool_setting(App& app, const char* key, bool value) {
  return done(write_setting(app, key, value));
}

CommandResult set_auto_start(App& app, bool value) {
  // A failed store returns before the registration is touched, so start at login does not change
  // without its setting.
  if (auto stored = write_setting(app, keys::kAutoStart, value); !stored) return stored.error();
  const char* action = value ? "enable" : "disable";
  auto autostart = app.state.get<platform::Autostart>();
  // A missing Autostart is turned into an error text here, so that it and a failed enable or
  // disable share the one warning below.
  Result<void, std::string> registered =
      autostart ? (value ? autostart->enable() : autostart->disable())
                : Result<void, std::string>(std::string("start-at-login facility not available"));
  // The stored switch stays as set; the page shows the setting, not the registration.
  if (!registered)
    log::warn(kTarget, fmt::format("autostart plugin {} failed: {}", action, registered.error()));
  return OrderedJson(nullptr);
}

CommandResult set_allow_multiple_launches(App& app, bool value) {
  if (auto stored = write_setting(app, keys::kAllowMultipleLaunches, value); !stored)
    return stored.error();
  // Built and sent only once the store has succeeded, so listeners are not told of a value that
  // was refused. A failed emit is logged and does not undo the stored switch.
  OrderedJson payload = OrderedJson::object();
  payload["key"] = keys::kAllowMultipleLaunches;
  payload["value"] = value;
  if (auto sent = app.shell.emit(events::kSettingsChanged, payload); !sent) {
    log::warn(kTarget, "emit settings:changed failed", {log::field("err", sent.error())});
  }
  return OrderedJson(nullptr);
}

CommandResult reset_dismissed_dialogs(App& app) {
  // The flags are cleared one after the other, and a failure on the first leaves the second
  // untouched. If the second fails, the first stays cleared and the caller gets the error.
  if (auto first = store_dismissed_close_dialog(app, false); !first) return first.error();
  return done(store_dismissed_ptr_warning(app, false));
}

// Binds every body to its name. The lambdas take the App from the context at each call and capture
// only what is fixed at registration: a switch's key or the speed-limit function.
void register_commands(ipc::Dispatcher& dispatcher, AgentSpeedLimit apply_speed_limit) {
  using ipc::CommandContext;
  using Text = const std::string&;
  // Every switch is read by the generic body; the plain ones are written by it too.
  for (const SettingSpec& row : setting_table()) {
    if (row.kind != SettingKind::Boolean) continue;
    // Each lambda captures its own copy of the key, which outlives the loop and gives c_str() the
    // terminated text that the bodies need.
    const std::string key(row.key);
    dispatcher.set_main_body(row.getter, [key](const CommandContext& ctx) {
      return get_bool_setting(*ctx.app, key.c_str());
    });
    // A switch that is not plain gets only its getter here, so its setter has to be bound by hand,
    // in the way set_auto_start and set_allow_multiple_launches are below.
    if (!row.plain_switch) continue;
    dispatcher.set_main_body(row.setter, [key](const CommandContext& ctx, bool value) {
      return set_bool_setting(*ctx.app, key.c_str(), value);
    });
  }

  dispatcher.set_main_body("get_locale",
                           [](const CommandContext& ctx) { return get_locale(*ctx.app); });
  dispatcher.set_main_body("set_locale", [](const CommandContext& ctx, Text locale) {
    return set_locale(*ctx.app, locale);
  });
  dispatcher.set_main_body("get_close_behavior",
                           [](const CommandContext& ctx) { return get_close_behavior(*ctx.app); });
  dispatcher.set_main_body("set_close_behavior", [](const CommandContext& ctx, Text value) {
    return set_close_behavior(*ctx.app, value);
  });
  dispatcher.set_main_body("get_game_launch_behavior", [](const CommandContext& ctx) {
    return get_game_launch_behavior(*ctx.app);
  });
  dispatcher.set_main_body("set_game_launch_behavior", [](const CommandContext& ctx, Text value) {
    return set_game_launch_behavior(*ctx.app, value);
  });
  dispatcher.set_main_body("set_auto_start", [](const CommandContext& ctx, bool value) {
    return set_auto_start(*ctx.app, value);
  });
  dispatcher.set_main_body("get_start_page",
                           [](const CommandContext& ctx) { return get_start_page(*ctx.app); });
  dispatcher.set_main_body("set_start_page", [](const CommandContext& ctx, Text value) {
    return set_start_page(*ctx.app, value);
  });
  dispatcher.set_main_body("get_last_selected_game", [](const CommandContext& ctx) {
    return get_last_selected_game(*ctx.app);
  });
  dispatcher.set_main_body("set_last_selected_game",
                           [](const CommandContext& ctx, std::uint32_t game_id) {
                             return set_last_selected_game(*ctx.app, game_id);
                           });
  dispatcher.set_main_body("reset_dismissed_dialogs", [](const CommandContext& ctx) {
    return reset_dismissed_dialogs(*ctx.app);
  });
  dispatcher.set_main_body("get_download_speed_limit", [](const CommandContext& ctx) {
    return get_download_speed_limit(*ctx.app);
  });
  // The one task body in this function, because setting the limit may suspend while apply runs.
  // ctx comes by value so that it lives in the coroutine's frame, unlike the references the main
  // bodies take.
  dispatcher.set_task_body(
      "set_download_speed_limit",
      [apply_speed_limit](CommandContext ctx, std::uint32_t value) -> Task<CommandResult> {
        co_return co_await set_download_speed_limit(*ctx.app, value, apply_speed_limit);
      });
  dispatcher.set_main_body("get_default_install_dir", [](const CommandContext& ctx) {
    return get_default_install_dir(*ctx.app);
  });
  dispatcher.set_main_body("set_default_install_dir",
                           [](const CommandContext& ctx, const std::optional<std::string>& value) {
                             return set_default_install_dir(*ctx.app, value);
                           });
  dispatcher.set_main_body("set_allow_multiple_launches",
                           [](const CommandContext& ctx, bool value) {
                             return set_allow_multiple_launches(*ctx.app, value);
                           });
}

}  // namespace velkarune::settings
