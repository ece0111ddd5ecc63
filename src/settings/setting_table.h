#pragma once
// Every launcher setting, declared once: the key of the store file "settings.json", the name the
// pages' settings store gives it, the kind of value, the value a missing key reads as, and the
// commands that read and write it. The command table takes each row's getter and setter from
// here; the commands' bodies, the harness's printed table (`launcher-harness --print-settings`)
// and through it the pages' own table are held to these rows.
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
  // A plain switch: its getter and setter are the generic boolean bodies, registered from this row.
  bool plain_switch = false;
  // The setter also tells the running download agent, so it runs as a task beside the download
  // service.
  bool setter_reaches_agent = false;
};

inline constexpr std::array kSettings = {
    SettingSpec{keys::kLocale, "locale", SettingKind::Choice, R"("en")", "get_locale", "set_locale",
                "locale"},
    SettingSpec{keys::kCloseBehavior, "closeBehavior", SettingKind::Choice, R"("minimize_to_tray")",
                "get_close_behavior", "set_close_behavior"},
    SettingSpec{keys::kGameLaunchBehavior, "gameLaunchBehavior", SettingKind::Choice,
                R"("keep_open")", "get_game_launch_behavior", "set_game_launch_behavior"},
    SettingSpec{keys::kAutoStart, "autoStart", SettingKind::Boolean, "false", "get_auto_start",
                "set_auto_start"},
    SettingSpec{keys::kAutoStartMinimized, "autoStartMinimized", SettingKind::Boolean, "false",
                "get_auto_start_minimized", "set_auto_start_minimized", "value", true},
    SettingSpec{keys::kStartPage, "startPage", SettingKind::Choice, R"("last_game")",
                "get_start_page", "set_start_page"},
    SettingSpec{keys::kLastSelectedGameId, "lastSelectedGameId", SettingKind::WholeNumber, "0",
                "get_last_selected_game", "set_last_selected_game", "gameId"},
    SettingSpec{keys::kDownloadSpeedLimitMbps, "downloadSpeedLimit", SettingKind::WholeNumber, "0",
                "get_download_speed_limit", "set_download_speed_limit", "value", false, true},
    SettingSpec{keys::kDefaultInstallDir, "defaultInstallDir", SettingKind::OptionalPath, "null",
                "get_default_install_dir", "set_default_install_dir"},
    SettingSpec{keys::kAllowMultipleLaunches, "allowMultipleLaunches", SettingKind::Boolean,
                "false", "get_allow_multiple_launches", "set_allow_multiple_launches"},
    SettingSpec{keys::kForceRussianProxy, "forceRussianProxy", SettingKind::Boolean, "false",
                "get_force_russian_proxy", "set_force_russian_proxy", "value", true},
    SettingSpec{keys::kDismissedCloseDialog, "dismissedCloseDialog", SettingKind::Boolean, "false",
                "get_dismissed_close_dialog", "set_dismissed_close_dialog", "value", true},
    SettingSpec{keys::kDismissedPtrWarning, "dismissedPtrWarning", SettingKind::Boolean, "false",
                "get_dismissed_ptr_warning", "set_dismissed_ptr_warning", "value", true},
};

inline std::span<const SettingSpec> setting_table() { return kSettings; }

}  // namespace velkarune::settings
