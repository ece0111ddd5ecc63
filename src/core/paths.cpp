/*
 * Works out the launcher's folders from environment variables and creates folders that only their
 * owner can enter.
 */
#include "core/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace velkarune {

// Copied, because a later setenv may overwrite the storage getenv points to.
std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> user_runtime_dir() {
  if (auto runtime = env_var("XDG_RUNTIME_DIR");
      runtime && !runtime->empty() && runtime->front() == '/') {
    return std::filesystem::path(*runtime);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir() {
  // The base directory rules of XDG: an empty or relative XDG_DATA_HOME is ignored.
  if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg) / kAppIdentifier;
  }
  // With XDG_DATA_HOME="data" (relative) and HOME="/home/player" this gives
  // /home/player/.local/share/com.velkarune.launcher.
  if (auto home = env_var("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / kAppIdentifier;
  }
  return std::nullopt;
}

// Walks from the root down: for /a/b it tries "/", "/a" and "/a/b". An existing folder, or a link
// to one, is passed over; an empty path succeeds without creating anything.
std::error_code create_private_directories(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    const int error = errno;
    std::error_code ec;
    if (error == EEXIST && std::filesystem::is_directory(built, ec)) continue;
    // A file standing where a folder is needed answers EEXIST, reported as ENOTDIR.
    return std::error_code(error == EEXIST ? ENOTDIR : error, std::generic_category());
  }
  return {};
}

Result<std::filesystem::path, std::string> resolve_app_data_dir() {
  if (auto dir = app_data_dir()) return *dir;
  return Failure{std::string(
      "unable to determine the application data folder: neither XDG_DATA_HOME nor HOME is set")};
}

}  // namespace velkarune
