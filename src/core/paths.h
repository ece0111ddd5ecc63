#pragma once
// Where the launcher keeps its files: the application-data folder is
// $XDG_DATA_HOME/com.velkarune.launcher, else $HOME/.local/share/com.velkarune.launcher.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace velkarune {

inline constexpr const char* kAppIdentifier = "com.velkarune.launcher";

// None when neither XDG_DATA_HOME (absolute) nor HOME is set.
std::optional<std::filesystem::path> app_data_dir();
// As app_data_dir, with the resolver's error text when the folder cannot be determined.
Result<std::filesystem::path, std::string> resolve_app_data_dir();

// Creates the folder and its missing parents with mode 0700: the launcher's files hold e-mail
// addresses, install paths and agent output. Folders that already exist keep their mode.
std::error_code create_private_directories(const std::filesystem::path& folder);

// The user's runtime folder: XDG_RUNTIME_DIR when it is an absolute path (the XDG rule), else none.
// The one reading of that variable, for the single-instance socket, the agent records and the
// agent's option file; each caller keeps its own fallback.
std::optional<std::filesystem::path> user_runtime_dir();

// An environment variable's value; none when unset. Empty values are returned as they are.
std::optional<std::string> env_var(const char* name);

// True when the text holds a NUL character. The system cuts a path at its first NUL, so such a
// text names another file than the one it spells and must never reach a file operation.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace velkarune
