/*
 * Resolves a program name by trying the folders of a search list from left to right.
 */
#include "platform/program_path.h"

#include <unistd.h>

#include "core/paths.h"

namespace velkarune::platform {

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Folders can pass the X_OK test too, hence the check for a regular file.
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Returned untested, so a missing file shows only when it is used.
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  const std::string path = env_var("PATH").value_or("");
  // The view points into path, which must outlive the loop.
  std::string_view search = path.empty() ? kDefaultSearchPath : std::string_view(path);
  for (;;) {
    const auto colon = search.find(':');
    const std::string_view folder = search.substr(0, colon);
    if (!folder.empty()) {
      auto candidate = std::filesystem::path(folder) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search.remove_prefix(colon + 1);
  }
}

}  // namespace velkarune::platform
