#pragma once
// What the game library reads and writes inside a game folder: the probe of a folder that may
// already hold a game client (its executable, that executable's version, the game language) and
// the language lines of the client's "WTF/Config.wtf". Names inside the folder are matched without
// regard to letter case, as the client's own Windows file system does.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace velkarune::game {

struct ProbeResult {
  std::optional<std::string> executable;          // file name as listed, without folder
  std::optional<std::string> executable_version;  // "3.3.5.12340"
  bool version_matches = false;
  std::optional<std::string> language;

  bool operator==(const ProbeResult&) const = default;
};

// {"executable", "executable_version", "version_matches", "language"} in this order.
OrderedJson probe_result_json(const ProbeResult& result);

// Looks for the game executable among the folder's direct entries (at most 20 examined per pass),
// preferring one whose version has the expected three numbers, then detects the language. Never
// fails: what cannot be read is not found.
ProbeResult probe_install(const std::filesystem::path& install_path,
                          const std::vector<std::string>& supported_languages,
                          std::string_view expected_version);

// Rewrites the language lines of folder/WTF/Config.wtf (created when missing) through a temporary
// file and a rename, so a failed write leaves the old file whole. A language that is not a game
// language code (is_game_language_code) is refused first, InvalidInput, and nothing is touched. A
// file that exists but cannot be read fails the change: Internal "read {}: {}". Other failures:
// Internal "create {}: {}" (the WTF folder), Internal "write {}: {}".
Result<void> write_language_to_wtf(const std::filesystem::path& folder, std::string_view language);

}  // namespace velkarune::game
