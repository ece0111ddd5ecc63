#pragma once
// Starting an installed game client. With automatic login the launcher first asks the service
// for a one-time login ticket, protects it for the current user, writes it with the portal
// address under the client's launch-options key and starts the client with "-launcherlogin";
// the client reads those values at start. Without it the executable starts directly with the
// player's extra arguments. Either way the process goes to the launch tracker, the game's
// last_played is set and the main window stays, is minimized or is hidden as the setting
// game_launch_behavior says.
//
// On Linux the client is usually a Windows program under Wine: its launch options go into its Wine
// prefix through the launcher's Wine helper, and it starts through Wine in that prefix; only a
// native game where no Wine is installed keeps them in the launcher's own hive file. A native
// start is posix_spawn. An elevated start is refused: no game runs as root.

#include <array>
#include <cstdint>
#include <string_view>

#include "ipc/dispatcher.h"

namespace velkarune::game {

inline constexpr std::string_view kLaunchOptionsKey =
    "Software\\Velkarune Servers Game\\Battle.net\\Launch Options\\WoW";
// The client unprotects the ticket with these; they are fixed.
inline constexpr std::string_view kTicketDescription = "DaZirorure";
inline constexpr std::array<std::uint8_t, 16> kTicketEntropy{
    0x3b, 0x19, 0xd0, 0x7a, 0x5e, 0x62, 0xc4, 0x8f, 0x91, 0xad, 0x07, 0xe3, 0xb5, 0xd2, 0x68, 0x1c};

// launch_game and get_running_games.
void register_launch_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::game
