/*
 * Looks for GPU device files and driver traces under a root folder and turns what it finds into
 * environment variables for WebKit.
 */
#include "shell/painting.h"
#include "shell/painting_internal.h"

#include <cstdlib>
#include <system_error>

namespace velkarune::shell {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  // With the error code passed, a missing or unreadable folder gives an empty loop, so it counts
  // as having no render node.
  for (const auto& entry : std::filesystem::directory_iterator(dri_folder, error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool nvidia_driver_loaded(const std::filesystem::path& root) {
  std::error_code error;
  return std::filesystem::is_directory(root / "sys/module/nvidia", error) ||
         std::filesystem::exists(root / "proc/driver/nvidia/version", error);
}

void choose_web_painting(const std::filesystem::path& root) {
  if (!has_render_node(root / "dev/dri")) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  if (nvidia_driver_loaded(root)) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace velkarune::shell
