#include "settings/setting_table.h"
#include "settings/setting_table_internal.h"

#include <array>

namespace velkarune::settings {

namespace {

constexpr std::array kSettings = {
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
                "get_download_speed_limit", "set_download_speed_limit"},
    SettingSpec{keys::kDefaultInstallDir, "defaultInstallDir", SettingKind::OptionalText, "null",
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

}  // namespace

std::span<const SettingSpec> setting_table() { return kSettings; }

std::string_view kind_name(SettingKind kind) {
  switch (kind) {
    case SettingKind::Boolean:
      return "boolean";
    case SettingKind::Choice:
      return "choice";
    case SettingKind::WholeNumber:
      return "whole_number";
    case SettingKind::OptionalText:
      return "optional_text";
  }
  return "";
}

}  // namespace velkarune::settings
