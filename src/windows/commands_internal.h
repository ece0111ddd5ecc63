#pragma once
// The steps behind windows/commands.h, for windows/commands.cpp and its tests only;
// other modules use windows/commands.h.

#include <cstdint>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/runtime.h"
#include "game/variant.h"
#include "ipc/command.h"
#include "windows/commands.h"

namespace velkarune::windows {

using ipc::CommandResult;

CommandResult open_main_window_cmd(App& app);
CommandResult open_login_window_cmd(App& app);
// One INFO line with the target "splash", the message exactly the text.
CommandResult splash_log(const std::string& message);

// Open a child window (tasks): store the target, create the window or reload its page, centre it
// over "main" and make "main" its owner when "main" exists, show and focus it, send
// "<label>:opened".
Task<CommandResult> open_locate_window_cmd(App& app, std::uint32_t game_id);
Task<CommandResult> open_install_window_cmd(App& app, std::uint32_t game_id);
// No game id clears the target; no variant means live.
Task<CommandResult> open_settings_window_cmd(App& app, std::optional<std::uint32_t> game_id,
                                             std::optional<game::GameVariant> variant);

CommandResult close_locate_window_cmd(App& app);
CommandResult close_install_window_cmd(App& app);
CommandResult close_settings_window_cmd(App& app);

// The id as a number, or null; a second take answers null.
CommandResult consume_pending_locate_game_id(PendingLocateGameId& pending);
CommandResult consume_pending_install_game_id(PendingInstallGameId& pending);
// {"gameId", "variant"} or null.
CommandResult consume_pending_settings_game_id(PendingSettingsTarget& pending);

}  // namespace velkarune::windows
