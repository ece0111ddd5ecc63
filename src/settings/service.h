#pragma once
// The launcher's own settings, stored in "settings.json" (keys.h names the keys; setting_table.h
// declares each with its default and commands). Reading never fails: a store that cannot be
// opened, a missing key and a value of the wrong type all give the key's default, without a log
// line. Writing either succeeds or answers Storage "open settings store: {}" / "save settings
// store: {}". No value is cached here: every read sees the latest set value, whichever thread asks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "settings/keys.h"
#include "settings/system_locale.h"

namespace velkarune::settings {

inline constexpr const char* kSettingsFile = "settings.json";

enum class Locale { En, Fr, Es, Ru, Pt };
enum class CloseBehavior { Quit, MinimizeToTray };
enum class GameLaunchBehavior { KeepOpen, Minimize, MinimizeToTray };
enum class StartPage { Home, LastGame };

// The stored texts: "en", "quit", "keep_open", "home", ...
std::string_view to_text(Locale value);
std::string_view to_text(CloseBehavior value);
std::string_view to_text(GameLaunchBehavior value);
std::string_view to_text(StartPage value);

// ASCII capitals are lowered first; then exactly the five codes ("FR" is Fr, "fr-FR" is not).
std::optional<Locale> parse_locale(std::string_view text);
// Exact, case-sensitive.
std::optional<CloseBehavior> parse_close_behavior(std::string_view text);
std::optional<GameLaunchBehavior> parse_game_launch_behavior(std::string_view text);
std::optional<StartPage> parse_start_page(std::string_view text);

// Readers for the other subsystems.
CloseBehavior read_close_behavior(App& app);
GameLaunchBehavior read_game_launch_behavior(App& app);
StartPage read_start_page(App& app);
bool read_bool_setting(App& app, std::string_view key);
bool read_dismissed_close_dialog(App& app);
bool read_auto_start_minimized(App& app);
bool read_force_russian_proxy(App& app);
std::uint32_t read_speed_limit_mbps(App& app);
std::uint32_t read_last_selected_game_id(App& app);
// A stored non-empty text, else none.
std::optional<std::string> read_default_install_dir(App& app);
// The stored locale when it parses, else En (the reading of get_locale, without the seeding).
Locale read_locale(App& app);

// Writers: set the key (or remove it) and save at once.
Result<void> write_setting(App& app, const std::string& key, Json value);
Result<void> remove_setting(App& app, const std::string& key);
Result<void> store_locale(App& app, Locale value);
Result<void> store_dismissed_close_dialog(App& app, bool value);
Result<void> store_dismissed_ptr_warning(App& app, bool value);

// Seeds "locale" from the session's preferred language when the key is missing (an existing
// entry, even one that does not parse, is never replaced).
void resolve_locale(App& app, const EnvLookup& env);
void resolve_locale(App& app);

}  // namespace velkarune::settings
