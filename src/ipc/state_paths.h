#pragma once
// Full type paths of the shared state objects. The dispatcher checks a command's state inputs by
// these paths, and each state type names the same constant as its kStatePath:
//   struct AuthService { static constexpr std::string_view kStatePath = state_paths::kAuthService; };
// The paths appear in refusal and time-out texts, so they keep the launcher's module layout.

#include <string_view>

namespace velkarune::state_paths {

inline constexpr std::string_view kApiClient = "velkarune_launcher_lib::api::velkarune::ApiClient";
inline constexpr std::string_view kAuthService = "velkarune_launcher_lib::auth::service::AuthService";
inline constexpr std::string_view kNewsService = "velkarune_launcher_lib::news::service::NewsService";
inline constexpr std::string_view kRealmsService = "velkarune_launcher_lib::realms::service::RealmsService";
inline constexpr std::string_view kChangelogService =
    "velkarune_launcher_lib::changelog::service::ChangelogService";
inline constexpr std::string_view kPendingLocateGameId =
    "velkarune_launcher_lib::windows::commands::PendingLocateGameId";
inline constexpr std::string_view kPendingInstallGameId =
    "velkarune_launcher_lib::windows::commands::PendingInstallGameId";
inline constexpr std::string_view kPendingSettingsTarget =
    "velkarune_launcher_lib::windows::commands::PendingSettingsTarget";
inline constexpr std::string_view kLaunchTracker =
    "velkarune_launcher_lib::game::launch_tracker::LaunchTracker";
inline constexpr std::string_view kDownloadServiceHandle =
    "velkarune_launcher_lib::download::service::DownloadServiceHandle";

}  // namespace velkarune::state_paths
