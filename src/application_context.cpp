/*
 * Assembles the shell's application context from fixed product values, the build's version and a
 * Config. The build_app_context that takes arguments does the work: it fills in the identity
 * first, derives the package details from it, then takes the policies and updater settings from
 * the Config and the permissions from a constant table. The overload without arguments supplies
 * the built-in files and the environment's Config and calls the other. No function here changes
 * shared state, so each call yields a context of its own.
 */
#include "application_context.h"

#include <utility>

#include <fmt/format.h>

#include "build_values.h"
#include "core/paths.h"
#include "windows/definitions.h"

namespace velkarune {
namespace {

// The framework operations granted to the pages, by area.
const std::pair<std::string_view, std::vector<std::string_view>> kGrantedOperations[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
      "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_focus",
      "start_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"dialog", {"open", "save"}},
    {"process", {"restart"}},
    {"shell", {"open"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
      "reset", "save", "set", "values"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
};

// Flattens the table by area into one entry per operation, keyed "plugin:area|operation". The area
// has to be in the key because operation names repeat: is_enabled is listed under menu, window and
// autostart and gives three separate keys, such as "plugin:menu|is_enabled". An operation missing
// from the table gets no entry.
shell::PermissionTable permission_table() {
  shell::CommandGrant grant;
  grant.local = true;
  // A single grant, marked local and naming all window labels, is copied into each entry, so a
  // label added to kAllLabels gains all the listed operations at once.
  grant.windows.assign(std::begin(windows::kAllLabels), std::end(windows::kAllLabels));
  shell::PermissionTable table;
  for (const auto& [area, operations] : kGrantedOperations) {
    for (std::string_view operation : operations) {
      table.allowed.emplace(fmt::format("plugin:{}|{}", area, operation), std::vector{grant});
    }
  }
  return table;
}

}  // namespace

shell::Identity product_identity() {
  return shell::Identity{
      .product_name = "Velkarune Launcher",
      .executable_name = "VelkaruneLauncher",
      .version = std::string(build::kVersion),
      .identifier = kAppIdentifier,
  };
}

std::string security_policy(const Config& config, bool with_captcha) {
  // Only the login page frames the CAPTCHA widget, from the CAPTCHA origin and nothing else; the
  // provider's script runs in that frame, never in a page, so no page's script-src or connect-src
  // names it. No page may be framed by another origin.
  return fmt::format(
      "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; connect-src 'self' http://{api} https://{api} {ipc}; "
      "frame-src {frames}; frame-ancestors 'self'",
      fmt::arg("api", config.api_host), fmt::arg("ipc", shell::kIpcOrigin),
      fmt::arg("frames", with_captcha ? config.captcha_origin : std::string("'none'")));
}

shell::ApplicationContext build_app_context(shell::EmbeddedFiles files, const Config& config) {
  shell::ApplicationContext context;
  context.identity = product_identity();
  // Name and version are read back from context.identity, so the identity must be assigned before
  // this step.
  context.package = shell::PackageInfo{
      .name = context.identity.product_name,
      .version = context.identity.version,
      .authors = "Velkarune",
      .description = "Velkarune Launcher",
      .package_name = "velkarune-launcher",
  };
  context.windows = windows::start_window_definitions();
  // The two policies differ only in frame-src: 'none' here, the CAPTCHA origin in the login
  // policy. The origin stored in the context below is the one that the login policy admits, so
  // both must come from the same Config.
  context.security_policy = security_policy(config, false);
  context.login_security_policy = security_policy(config, true);
  context.captcha_origin = config.captcha_origin;
  context.updater = updater::UpdaterSettings{
      .endpoints = {config.updater_endpoint},
      .pubkey = config.updater_pubkey,
      .install_mode = "quiet",
  };
  context.permissions = permission_table();
  context.files = files;
  context.default_icon = shell::default_window_icon();
  return context;
}

shell::ApplicationContext build_app_context() {
  return build_app_context(shell::EmbeddedFiles::built_in(), Config::from_environment());
}

}  // namespace velkarune
