#pragma once
// The steps behind migration/import.h, for migration/import.cpp and its tests only;
// other modules use migration/import.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "migration/import.h"

namespace velkarune::migration {

struct LegacyGame {
  std::string install_path;
  std::optional<std::uint32_t> version;
  std::optional<std::string> language;
  bool downloading = false;
};

struct LegacySettings {
  // "gameSettings" in the file's key order.
  std::vector<std::pair<std::string, LegacyGame>> games;
  std::optional<std::string> language;
};

// The settings file: one JSON value (white space may follow), {"settings": {...}}. A key given
// twice, a missing required key, a value of the wrong type or a syntax error refuses the whole
// file; the error is the reader's description.
Result<LegacySettings, std::string> parse_legacy_config(std::string_view text);

}  // namespace velkarune::migration
