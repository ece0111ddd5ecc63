#include "shell/painting.h"

#include <cstdlib>
#include <system_error>

namespace velkarune::shell {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri_folder, error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void choose_web_painting(const std::filesystem::path& dri_folder) {
  if (!has_render_node(dri_folder)) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace velkarune::shell
