#pragma once
// The steps behind settings/commands.h, for settings/commands.cpp and its tests only;
// other modules use settings/commands.h.

#include <cstdint>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/runtime.h"
#include "ipc/command.h"
#include "settings/commands.h"

namespace velkarune::settings {

using ipc::CommandResult;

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

}  // namespace velkarune::settings
