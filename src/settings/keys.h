#pragma once
// The keys of the store file "settings.json" that code outside the setting table names. Kept
// free of other headers: the setting table, and through it the command table, read them at
// compile time.

namespace velkarune::settings::keys {
inline constexpr const char* kLocale = "locale";
inline constexpr const char* kCloseBehavior = "close_behavior";
inline constexpr const char* kGameLaunchBehavior = "game_launch_behavior";
inline constexpr const char* kStartPage = "start_page";
inline constexpr const char* kLastSelectedGameId = "last_selected_game_id";
inline constexpr const char* kDefaultInstallDir = "default_install_dir";
inline constexpr const char* kDownloadSpeedLimitMbps = "download_speed_limit_mbps";
inline constexpr const char* kAutoStart = "auto_start";
inline constexpr const char* kAutoStartMinimized = "auto_start_minimized";
inline constexpr const char* kDismissedCloseDialog = "dismissed_close_dialog";
inline constexpr const char* kDismissedPtrWarning = "dismissed_ptr_warning";
inline constexpr const char* kAllowMultipleLaunches = "allow_multiple_launches";
inline constexpr const char* kForceRussianProxy = "force_russian_proxy";
}  // namespace velkarune::settings::keys
