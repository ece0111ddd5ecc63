/*
 * Maps a GameVariant to its texts and back: parse_variant reads what variant_text gives, but
 * answers none to the capitalised texts of variant_log_name.
 */
#include "game/variant.h"

namespace velkarune::game {

std::string_view variant_text(GameVariant variant) {
  return variant == GameVariant::Live ? "live" : "ptr";
}

std::optional<GameVariant> parse_variant(std::string_view text) {
  if (text == "live") return GameVariant::Live;
  if (text == "ptr") return GameVariant::Ptr;
  return std::nullopt;
}

std::string_view variant_log_name(GameVariant variant) {
  return variant == GameVariant::Live ? "Live" : "Ptr";
}

}  // namespace velkarune::game
