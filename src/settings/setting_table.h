#pragma once
// Every launcher setting, declared once: the key of the store file "settings.json", the name the
// pages' settings store gives it, the kind of value, the value a missing key reads as, and the
// commands that read and write it, and the settings tab whose reset puts it back. The command table
// takes each row's getter and setter from here; the commands' bodies are held to these rows; the
// build writes them out for the pages (setting_table_text.h), whose own table of settings is made
// from them.
//
// The rows are constant data in this header, with nothing but the keys beside them, so that the
// command table (a lower module) can build its rows from them at compile time without linking
// this module.

#include <array>
#include <span>
#include <string_view>

#include "settings/keys.h"

namespace velkarune::settings {

enum class SettingKind {
  Boolean,       // true or false; anything else stored reads as false
  Choice,        // one of a fixed set of texts
  WholeNumber,   // a non-negative integer
  OptionalPath,  // an absolute path, or null when unset
};

// The settings page's tab whose "Reset to defaults" puts a setting back to its default.
enum class ResetWith {
  NoTab,
  GeneralTab,
  DownloadsTab,
};

struct SettingSpec {
  std::string_view key;    // the store key
  std::string_view field;  // the pages' name for it
  SettingKind kind;
  // The value a missing or unreadable key answers, as JSON text.
  std::string_view default_json;
  std::string_view getter;
  std::string_view setter;
  // The setter's argument key.
  std::string_view argument = "value";
  ResetWith reset_with = ResetWith::NoTab;
  // A plain switch: its setter is the generic boolean body, registered from this row (every
  // boolean's getter is).
  bool plain_switch = false;
  // The setter also tells the running download agent, so it runs as a task beside the download
  // service.
  bool setter_reaches_agent = false;
};

inline constexpr std::array kSettings = {
    SettingSpec{.key = keys::kLocale,
                .field = "locale",
                .kind = SettingKind::Choice,
                .default_json = R"("en")",
                .getter = "get_locale",
                .setter = "set_locale",
                .argument = "locale"},
    SettingSpec{.key = keys::kCloseBehavior,
                .field = "closeBehavior",
                .kind = SettingKind::Choice,
                .default_json = R"("minimize_to_tray")",
                .getter = "get_close_behavior",
                .setter = "set_close_behavior",
                .reset_with = ResetWith::GeneralTab},
    SettingSpec{.key = keys::kGameLaunchBehavior,
                .field = "gameLaunchBehavior",
                .kind = SettingKind::Choice,
                .default_json = R"("keep_open")",
                .getter = "get_game_launch_behavior",
                .setter = "set_game_launch_behavior",
                .reset_with = ResetWith::GeneralTab},
    SettingSpec{.key = keys::kAutoStart,
                .field = "autoStart",
                .kind = SettingKind::Boolean,
                .default_json = "false",
                .getter = "get_auto_start",
                .setter = "set_auto_start",
                .reset_with = ResetWith::GeneralTab},
    SettingSpec{.key = keys::kAutoStartMinimized,
                .field = "autoStartMinimized",
                .kind = SettingKind::Boolean,
                .default_json = "false",
                .getter = "get_auto_start_minimized",
                .setter = "set_auto_start_minimized",
                .reset_with = ResetWith::GeneralTab,
                .plain_switch = true},
    SettingSpec{.key = keys::kStartPage,
                .field = "startPage",
                .kind = SettingKind::Choice,
                .default_json = R"("last_game")",
                .getter = "get_start_page",
                .setter = "set_start_page",
                .reset_with = ResetWith::GeneralTab},
    SettingSpec{.key = keys::kLastSelectedGameId,
                .field = "lastSelectedGameId",
                .kind = SettingKind::WholeNumber,
                .default_json = "0",
                .getter = "get_last_selected_game",
                .setter = "set_last_selected_game",
                .argument = "gameId"},
    SettingSpec{.key = keys::kDownloadSpeedLimitMbps,
                .field = "downloadSpeedLimit",
                .kind = SettingKind::WholeNumber,
                .default_json = "0",
                .getter = "get_download_speed_limit",
                .setter = "set_download_speed_limit",
                .reset_with = ResetWith::DownloadsTab,
                .setter_reaches_agent = true},
    SettingSpec{.key = keys::kDefaultInstallDir,
                .field = "defaultInstallDir",
                .kind = SettingKind::OptionalPath,
                .default_json = "null",
                .getter = "get_default_install_dir",
                .setter = "set_default_install_dir",
                .reset_with = ResetWith::DownloadsTab},
    SettingSpec{.key = keys::kAllowMultipleLaunches,
                .field = "allowMultipleLaunches",
                .kind = SettingKind::Boolean,
                .default_json = "false",
                .getter = "get_allow_multiple_launches",
                .setter = "set_allow_multiple_launches",
                .reset_with = ResetWith::GeneralTab},
    SettingSpec{.key = keys::kForceRussianProxy,
                .field = "forceRussianProxy",
                .kind = SettingKind::Boolean,
                .default_json = "false",
                .getter = "get_force_russian_proxy",
                .setter = "set_force_russian_proxy",
                .reset_with = ResetWith::DownloadsTab,
                .plain_switch = true},
    SettingSpec{.key = keys::kDismissedCloseDialog,
                .field = "dismissedCloseDialog",
                .kind = SettingKind::Boolean,
                .default_json = "false",
                .getter = "get_dismissed_close_dialog",
                .setter = "set_dismissed_close_dialog",
                .plain_switch = true},
    SettingSpec{.key = keys::kDismissedPtrWarning,
                .field = "dismissedPtrWarning",
                .kind = SettingKind::Boolean,
                .default_json = "false",
                .getter = "get_dismissed_ptr_warning",
                .setter = "set_dismissed_ptr_warning",
                .plain_switch = true},
};

inline std::span<const SettingSpec> setting_table() { return kSettings; }

}  // namespace velkarune::settings
