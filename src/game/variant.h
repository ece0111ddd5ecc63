#pragma once
// The edition an operation works on: the live game, or its public test edition (PTR) installed in a
// subfolder of the live install.

#include <optional>
#include <string_view>

namespace velkarune::game {

enum class GameVariant { Live, Ptr };

// "live" / "ptr": the exact, case-sensitive texts of commands and stores.
std::string_view variant_text(GameVariant variant);
std::optional<GameVariant> parse_variant(std::string_view text);
// "Live" / "Ptr", the form of log fields.
std::string_view variant_log_name(GameVariant variant);

}  // namespace velkarune::game
