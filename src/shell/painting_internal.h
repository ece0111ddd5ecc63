#pragma once
// The steps behind shell/painting.h, for shell/painting.cpp and its tests only;
// other modules use shell/painting.h.

#include <filesystem>

#include "shell/painting.h"

namespace velkarune::shell {

// Whether the DRM device folder holds a render node, through which a GPU's GL draws. A display-only
// device (a "card" without a render node) has no GL of its own.
bool has_render_node(const std::filesystem::path& dri_folder);

// Whether NVIDIA's proprietary kernel driver is loaded, as sysfs (its module) or procfs (its
// version file) below root show it. nouveau is another module and does not count.
bool nvidia_driver_loaded(const std::filesystem::path& root);

}  // namespace velkarune::shell
