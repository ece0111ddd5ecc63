#pragma once
// The settings commands of the pages. Getters answer the key's value by the reading rules of
// service.h; setters check their argument first (an unknown text changes nothing), store and save,
// and answer null. Each body is a plain function; register_commands hands them to the dispatcher.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/runtime.h"
#include "ipc/command.h"

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::settings {

using ipc::CommandResult;

// Hands a new overall limit ("0" or "12M") to a running download agent. Answers none when no
// download service exists (nothing is started for this), else the call's outcome. The download
// engine supplies it; without one the limit waits in the store for the next agent start.
using AgentSpeedLimit =
    std::function<Task<std::optional<Result<void>>>(App& app, std::string limit_text)>;

CommandResult get_locale(App& app);
CommandResult set_locale(App& app, const std::string& locale);
CommandResult get_close_behavior(App& app);
CommandResult set_close_behavior(App& app, const std::string& value);
CommandResult get_game_launch_behavior(App& app);
CommandResult set_game_launch_behavior(App& app, const std::string& value);
CommandResult get_start_page(App& app);
CommandResult set_start_page(App& app, const std::string& value);
CommandResult get_last_selected_game(App& app);
CommandResult set_last_selected_game(App& app, std::uint32_t game_id);
CommandResult get_default_install_dir(App& app);
CommandResult set_default_install_dir(App& app, const std::optional<std::string>& value);
CommandResult get_download_speed_limit(App& app);
Task<CommandResult> set_download_speed_limit(App& app, std::uint32_t value, AgentSpeedLimit apply);
CommandResult get_bool_setting(App& app, const char* key);
CommandResult set_bool_setting(App& app, const char* key, bool value);
// Stores "auto_start", then follows it with the start-at-login registration.
CommandResult set_auto_start(App& app, bool value);
// Stores "allow_multiple_launches", then sends "settings:changed".
CommandResult set_allow_multiple_launches(App& app, bool value);
CommandResult reset_dismissed_dialogs(App& app);

// "0" for no limit, else the number followed by "M".
std::string speed_limit_text(std::uint32_t mbps);

// The 27 settings commands (get_geolocation_is_russian belongs to the country lookup).
void register_commands(ipc::Dispatcher& dispatcher, AgentSpeedLimit apply_speed_limit = {});

}  // namespace velkarune::settings
