#pragma once
// The user's preferred user-interface languages as the desktop session states them. On Linux they
// come from the locale variables in gettext's order of precedence: LANGUAGE (a colon-separated
// list), then LC_ALL, LC_MESSAGES and LANG. The "C" and "POSIX" locales name no language and are
// skipped; the encoding (".UTF-8") and modifier ("@euro") are cut off, so "fr_FR.UTF-8@euro"
// gives "fr_FR".

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkarune::settings {

// Reads one environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
EnvLookup process_environment();

// The language names in order of preference; empty when the session names none.
std::vector<std::string> preferred_ui_languages(const EnvLookup& env);

}  // namespace velkarune::settings
