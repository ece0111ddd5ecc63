/*
 * Connects the system commands to the dispatcher and turns their results into JSON replies or
 * errors. The work sits in plain functions that take what they need as arguments, such as the
 * folder opener or the folders of running games; the registered lambdas fetch these from the
 * command context. Most lambdas return their answer directly, while the export of diagnostics is a
 * coroutine that waits for its result.
 */
#include "system/commands.h"
#include "system/commands_internal.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/input_rules.h"
#include "core/logging.h"
#include "game/launch_tracker.h"
#include "game/record_commands.h"
#include "ipc/dispatcher.h"
#include "platform/folder_removal.h"
#include "platform/volumes.h"
#include "system/analytics_id.h"
#include "system/diagnostics.h"
#include "system/disk_info.h"

namespace velkarune::system {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velkarune_launcher_lib::system::commands";

// The same folder, however it is spelled (a trailing "/", a link, "..").
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // equivalent compares the files themselves and needs both to be reachable. When it fails, for
  // example because the running game's folder is gone, the spelling decides: "/games/x/../a" still
  // equals "/games/a".
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

ipc::CommandResult to_reply(Result<void> result) {
  // Success has no value of its own and is answered as JSON null.
  if (!result) return std::move(result).error();
  return OrderedJson(nullptr);
}

}  // namespace

Result<void> show_in_explorer(platform::FolderOpener& opener, const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    return AppError::invalid_input(
        fmt::format("show_in_explorer: {} is not an existing directory", excerpt(path)));
  }
  if (auto started = opener.open_folder(path); !started) {
    return AppError::internal(fmt::format("spawn explorer {}: {}", excerpt(path), started.error()));
  }
  return {};
}

Result<void> clear_game_cache(const std::string& install_path,
                              const std::vector<fs::path>& running_folders) {
  std::error_code ec;
  if (!fs::is_directory(install_path, ec)) {
    return AppError::invalid_input(
        fmt::format("clear_game_cache: install path {} is not a directory", excerpt(install_path)));
  }
  const fs::path cache = fs::path(install_path) / "Cache";
  // Tested before the cache is looked at: a running game is refused even if it has no cache
  // folder, and nothing has been deleted by then.
  for (const fs::path& running : running_folders) {
    if (same_folder(install_path, running)) return game::running_game_refusal(cache);
  }
  // Follows links, so a "Cache" that links to a folder passes the folder test below.
  const fs::file_status status = fs::status(cache, ec);
  if (ec) {
    log::info(kTarget, "Cache folder absent, nothing to clear", {log::field("cache", cache)});
    return {};
  }
  if (!fs::is_directory(status)) {
    return AppError::internal(
        fmt::format("Cache path exists but is not a directory: {}", excerpt(cache.string())));
  }
  if (auto removed = platform::remove_folder_tree(cache); !removed) {
    return AppError::internal(
        fmt::format("remove {}: {}", excerpt(cache.string()), removed.error()));
  }
  log::info(kTarget, "Cache cleared", {log::field("cache", cache)});
  return {};
}

void register_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_main_body(
      "get_disk_info",
      [](const ipc::CommandContext&, const std::string& path) -> ipc::CommandResult {
        const platform::LinuxVolumes volumes;
        auto info = get_disk_info(volumes, path, static_cast<long>(::getpid()));
        if (!info) return std::move(info).error();
        return to_json(*info);
      });
  dispatcher.set_main_body("show_in_explorer",
                           [](const ipc::CommandContext&, const std::string& path) {
                             platform::UriHandlerFolderOpener opener;
                             return to_reply(show_in_explorer(opener, path));
                           });
  dispatcher.set_main_body(
      "clear_game_cache", [](const ipc::CommandContext& ctx, const std::string& install_path) {
        std::vector<fs::path> running;
        // Without a registered tracker the list stays empty and no folder is refused as running.
        if (auto tracker = ctx.app->state.get<game::LaunchTracker>()) {
          running = game::running_game_folders(ctx.app->stores, tracker->games_with_live_copies());
        }
        return to_reply(clear_game_cache(install_path, running));
      });
  dispatcher.set_main_body("get_analytics_id",
                           [](const ipc::CommandContext&) -> ipc::CommandResult {
                             auto id = get_analytics_id();
                             if (!id) return std::move(id).error();
                             return OrderedJson(std::move(*id));
                           });
  dispatcher.set_main_body("diagnostics_suggested_filename", [](const ipc::CommandContext&) {
    return ipc::CommandResult(OrderedJson(diagnostics_suggested_filename()));
  });
  // The context and the path are taken by value, so they live in the coroutine's frame across the
  // wait.
  dispatcher.set_task_body(
      "export_diagnostics",
      [](ipc::CommandContext ctx, std::string target_path) -> Task<ipc::CommandResult> {
        auto written = co_await export_diagnostics(*ctx.app, target_path);
        if (!written) co_return std::move(written).error();
        co_return OrderedJson(std::move(*written));
      });
}

}  // namespace velkarune::system
