/*
 * Builds the table of commands as constant data and looks its rows up by name. Small helpers turn
 * a kind and a key into an InputSpec, row() packs these into a CommandSpec, and joined() strings
 * the account rows, the rows generated from the settings and the remaining rows together into
 * kTable. find_command hands out pointers into that one array, and command_index turns such a row
 * back into its position, under which the dispatcher keeps the row's body. Order matters within a
 * row: its inputs are checked and read as written, and the first failure is the one reported.
 */
#include "ipc/command_table.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <initializer_list>
#include <unordered_map>

namespace velkarune::ipc {
namespace {

// The specs hold views, not copies, so the characters of a key must outlive the table; string
// literals do.
constexpr InputSpec text(std::string_view key) { return {ArgKind::Text, key}; }
constexpr InputSpec u32(std::string_view key) { return {ArgKind::U32, key}; }
constexpr InputSpec boolean(std::string_view key) { return {ArgKind::Boolean, key}; }
constexpr InputSpec optional_text(std::string_view key) { return {ArgKind::OptionalText, key}; }
constexpr InputSpec path(std::string_view key) { return {ArgKind::Path, key}; }
constexpr InputSpec optional_path(std::string_view key) { return {ArgKind::OptionalPath, key}; }
constexpr InputSpec name(std::string_view key) { return {ArgKind::Name, key}; }
constexpr InputSpec language(std::string_view key) { return {ArgKind::Language, key}; }
constexpr InputSpec optional_subfolder(std::string_view key) {
  return {ArgKind::OptionalSubfolder, key};
}
constexpr InputSpec optional_u32(std::string_view key) { return {ArgKind::OptionalU32, key}; }
constexpr InputSpec optional_boolean(std::string_view key) {
  return {ArgKind::OptionalBoolean, key};
}
constexpr InputSpec optional_variant(std::string_view key) {
  return {ArgKind::OptionalVariant, key};
}
constexpr InputSpec texts(std::string_view key) { return {ArgKind::Texts, key}; }
constexpr InputSpec manifest(std::string_view key) { return {ArgKind::Manifest, key}; }
constexpr InputSpec import_plans(std::string_view key) { return {ArgKind::ImportPlans, key}; }
// The path is what the dispatcher looks up, while the field name only goes into the refusal text.
// Rows may therefore use one field name for different states, as the three consume_pending rows do
// with "pending".
constexpr InputSpec state(std::string_view field, std::string_view path) {
  return {ArgKind::State, field, path};
}

// The full type paths of the state objects the commands take; each state type names the same
// path as its kStatePath (checked by a test over the whole application). The paths appear in
// refusal and time-out texts, so they keep the launcher's module layout.
constexpr std::string_view kApiClient = "velkarune_launcher_lib::api::velkarune::ApiClient";
constexpr std::string_view kAuthService = "velkarune_launcher_lib::auth::service::AuthService";
constexpr std::string_view kNewsService = "velkarune_launcher_lib::news::service::NewsService";
constexpr std::string_view kPendingLocateGameId =
    "velkarune_launcher_lib::windows::commands::PendingLocateGameId";
constexpr std::string_view kPendingInstallGameId =
    "velkarune_launcher_lib::windows::commands::PendingInstallGameId";
constexpr std::string_view kPendingSettingsTarget =
    "velkarune_launcher_lib::windows::commands::PendingSettingsTarget";
constexpr std::string_view kLaunchTracker =
    "velkarune_launcher_lib::game::launch_tracker::LaunchTracker";
constexpr std::string_view kDownloadServiceHandle =
    "velkarune_launcher_lib::download::service::DownloadServiceHandle";

// Game ids are unsigned 32-bit wherever they appear.
constexpr InputSpec kGameId = u32("gameId");
// Inputs that several rows share, kept in one place so that the field name and the type path agree
// in each of them.
constexpr InputSpec kAuth = state("auth", kAuthService);
constexpr InputSpec kHandle = state("handle", kDownloadServiceHandle);
constexpr InputSpec kTracker = state("tracker", kLaunchTracker);

constexpr CommandSpec row(std::string_view name, Runs runs,
                          std::initializer_list<InputSpec> inputs) {
  CommandSpec spec{name, runs};
  // The inputs are copied because the initializer list's storage does not outlive the call. The
  // array holds kMaxInputs entries, and start_install fills all 10. An eleventh would write past
  // the end, which a constant expression may not do, so such a row in the tables below fails to
  // compile until kMaxInputs is raised.
  for (const InputSpec& input : inputs) spec.inputs[spec.input_count++] = input;
  return spec;
}
// The body of a main row runs inside dispatch and its reply is sent before dispatch returns, so
// slow work there holds up the calling thread. Its body must be registered with set_main_body;
// set_task_body aborts for it.
constexpr CommandSpec main_row(std::string_view name,
                               std::initializer_list<InputSpec> inputs = {}) {
  return row(name, Runs::Main, inputs);
}
// The arguments of a task row are read inside the spawned task, so even a refusal of a bad
// argument is sent from there and not by dispatch itself.
constexpr CommandSpec task_row(std::string_view name,
                               std::initializer_list<InputSpec> inputs = {}) {
  return row(name, Runs::Task, inputs);
}

// The array's length is deduced from its rows, so adding one needs no count changed. State inputs
// stand first here: a login without a registered auth service is refused before its email is read.
constexpr std::array kAccountRows{
    // Account and session.
    task_row("login", {kAuth, text("email"), text("password"), text("authCode"),
                       boolean("remember"), text("turnstileToken")}),
    task_row("create_account",
             {kAuth, text("email"), text("password"), text("username"), text("turnstileToken")}),
    task_row("logout", {kAuth}),
    main_row("get_session", {kAuth}),
};

// A setter reads its row's argument by the rule of the setting's kind.
constexpr InputSpec setting_argument(const settings::SettingSpec& setting) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when a setting kind is added.
  switch (setting.kind) {
    case settings::SettingKind::Boolean:
      return boolean(setting.argument);
    case settings::SettingKind::Choice:
      return text(setting.argument);
    case settings::SettingKind::WholeNumber:
      return u32(setting.argument);
    case settings::SettingKind::OptionalPath:
      return optional_path(setting.argument);
  }
  // Reached only by a value outside the four kinds above; it gives a Text input with an empty key.
  return {};
}

// Each setting's getter, then its setter.
constexpr auto kSettingRows = [] {
  // Setting i takes rows 2i and 2i + 1, so the third setting (i = 2) has its getter at 4 and its
  // setter at 5. The size follows kSettings, and the loop fills the array exactly.
  std::array<CommandSpec, 2 * settings::kSettings.size()> rows{};
  std::size_t next = 0;
  for (const settings::SettingSpec& setting : settings::kSettings) {
    rows[next++] = main_row(setting.getter);
    // A setter that reaches the agent also needs the download service handle and runs as a task;
    // the others finish on the main thread. The argument comes before the handle, so when both
    // would fail, the bad argument is reported.
    rows[next++] = setting.setter_reaches_agent
                       ? task_row(setting.setter, {setting_argument(setting), kHandle})
                       : main_row(setting.setter, {setting_argument(setting)});
  }
  return rows;
}();

// Bodies are registered by name and the index is taken from the row, so adding or moving a row
// here shifts positions without touching a registration. A row that has no body yet is listed by
// unregistered() and answers its calls with a "not implemented" error.
constexpr std::array kOtherRows{
    // Settings beyond their getters and setters.
    main_row("reset_dismissed_dialogs"),
    main_row("get_geolocation_is_russian"),

    // Windows and boot.
    main_row("open_main_window_cmd"),
    main_row("open_login_window_cmd"),
    task_row("splash_done"),
    main_row("splash_log", {text("message")}),
    task_row("open_locate_window_cmd", {kGameId}),
    main_row("close_locate_window_cmd"),
    main_row("consume_pending_locate_game_id", {state("pending", kPendingLocateGameId)}),
    task_row("open_install_window_cmd", {kGameId}),
    main_row("close_install_window_cmd"),
    main_row("consume_pending_install_game_id", {state("pending", kPendingInstallGameId)}),
    task_row("open_settings_window_cmd", {optional_u32("gameId"), optional_variant("variant")}),
    main_row("consume_pending_settings_game_id", {state("pending", kPendingSettingsTarget)}),
    main_row("close_settings_window_cmd"),

    // Game library.
    main_row("get_install", {kGameId}),
    main_row("list_installs"),
    main_row("save_install",
             {kGameId, path("installPath"), name("executable"), language("language")}),
    task_row("launch_game",
             {state("api", kApiClient), kTracker, kGameId, optional_variant("variant"),
              optional_boolean("supportsAutologin"), optional_boolean("proxyRussian")}),
    main_row("probe_install",
             {path("installPath"), texts("supportedLanguages"), text("expectedVersion")}),
    main_row("uninstall_game", {kGameId, boolean("removeFiles")}),
    main_row("get_running_games", {kTracker}),
    main_row("set_game_language", {kGameId, language("language")}),
    main_row("set_game_executable", {kGameId, name("executable")}),
    main_row("set_game_install_path", {kGameId, path("installPath")}),
    main_row("set_game_disable_autologin", {kGameId, boolean("value")}),
    main_row("set_game_extra_args", {kGameId, text("value")}),
    main_row("set_game_data_version", {kGameId, u32("value")}),
    main_row("set_game_ptr_executable", {kGameId, name("executable")}),
    main_row("set_game_ptr_language", {kGameId, language("language")}),
    main_row("set_game_ptr_disable_autologin", {kGameId, boolean("value")}),
    main_row("set_game_ptr_extra_args", {kGameId, text("value")}),
    main_row("uninstall_game_ptr", {kGameId, boolean("removeFiles")}),
    main_row("legacy_status"),
    task_row("apply_migration", {import_plans("plans")}),
    main_row("skip_migration"),
    task_row("cleanup_legacy_install"),

    // Download and install.
    task_row("aria2_version", {kHandle}),
    task_row("shutdown_download_service"),
    task_row("start_install",
             {kHandle, kGameId, path("installPath"), language("language"), name("executable"),
              manifest("manifest"), texts("baseUrls"), optional_variant("variant"),
              optional_subfolder("ptrSubfolder"), optional_text("ptrVersion")}),
    task_row("list_active_downloads", {kHandle}),
    task_row("list_pending_downloads", {kHandle}),
    task_row("pause_install", {kHandle, kGameId}),
    task_row("resume_install", {kHandle, kGameId}),
    task_row("cancel_install", {kHandle, kGameId, optional_boolean("deleteFiles")}),
    task_row("scan_install_path", {path("installPath"), manifest("manifest")}),

    // Content feeds and system services.
    task_row("get_latest_news", {state("news", kNewsService), text("locale"), u32("count")}),
    task_row("get_all_realms"),
    task_row("get_total_online_player_count"),
    task_row("get_changelog"),
    main_row("get_disk_info", {path("path")}),
    main_row("show_in_explorer", {path("path")}),
    main_row("clear_game_cache", {path("installPath")}),
    main_row("get_analytics_id"),
    task_row("export_diagnostics", {path("targetPath")}),
    main_row("diagnostics_suggested_filename"),
};

template <std::size_t... Sizes>
constexpr auto joined(const std::array<CommandSpec, Sizes>&... parts) {
  // The total is summed from the sizes in the parts' types, so no row is dropped and no empty one
  // is left at the end.
  std::array<CommandSpec, (Sizes + ...)> all{};
  // The fold below copies the parts from left to right and moves next on by the size of each: the
  // 4 account rows fill 0 to 3, and the first setting's getter lands at 4.
  std::size_t next = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + next), next += parts.size()), ...);
  return all;
}

// Static storage keeps each row at one address for the whole run, which the span, the pointers
// from find_command and the arithmetic in command_index rely on.
constexpr auto kTable = joined(kAccountRows, kSettingRows, kOtherRows);

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  // Built once on the first call, with the language guarding against two threads doing so
  // together, and only read afterwards. It is never deleted, so lookups still work while other
  // static objects are being destroyed at exit.
  static const auto* const by_name = [] {
    auto* map = new std::unordered_map<std::string_view, const CommandSpec*>();
    // The loop takes references because the map stores row addresses. emplace keeps the first of
    // two equal names, so a later duplicate row could not be found by name.
    for (const CommandSpec& spec : kTable) map->emplace(spec.name, &spec);
    return map;
  }();
  auto it = by_name->find(name);
  return it == by_name->end() ? nullptr : it->second;
}

std::size_t command_index(const CommandSpec& spec) {
  // The row is found by its address, not by its name, so the argument must be a reference into
  // kTable; a copy of a row does not qualify. The assert checks this only in builds without
  // NDEBUG.
  assert(&spec >= kTable.data() && &spec < kTable.data() + kTable.size());
  return static_cast<std::size_t>(&spec - kTable.data());
}

}  // namespace velkarune::ipc
