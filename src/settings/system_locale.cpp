/*
 * Reads the language preference through the lookup it is given, so a caller can supply values
 * other than the process environment. LANGUAGE can yield several names; the other variables yield
 * at most one.
 */
#include "settings/system_locale.h"

#include "core/paths.h"

namespace velkarune::settings {

EnvLookup process_environment() {
  return [](const char* name) { return env_var(name); };
}

namespace {

// A locale name without its encoding and modifier; empty for "C", "POSIX" and their variants
// ("C.UTF-8").
std::string language_of_locale_name(std::string_view name) {
  // Cutting comes first, so that "C.UTF-8" is recognised as "C" below.
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  return std::string(name);
}

}  // namespace

std::vector<std::string> preferred_ui_languages(const EnvLookup& env) {
  std::vector<std::string> names;
  if (auto language = env("LANGUAGE")) {
    std::string_view rest = *language;
    // "fr_FR.UTF-8:C::en" gives "fr_FR" and "en"; empty entries drop out.
    while (!rest.empty()) {
      auto colon = rest.find(':');
      auto name = language_of_locale_name(rest.substr(0, colon));
      if (!name.empty()) names.push_back(std::move(name));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (!names.empty()) return names;
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(variable);
    // A variable that names no language does not end the search: LC_ALL=C with LANG=de_DE.UTF-8
    // gives "de_DE".
    if (!value || value->empty()) continue;
    auto name = language_of_locale_name(*value);
    if (!name.empty()) return {std::move(name)};
  }
  return names;
}

}  // namespace velkarune::settings
