#pragma once
// How the web processes paint. WebKit paints a composited page's layers with Skia, on the GPU by
// default. Where the machine has no GPU, its GL is a software renderer: Skia's GPU painting then
// runs every draw through that renderer (compiling its shaders first, in each new window), which
// costs several times what Skia's own CPU raster does for the same pixels.

#include <filesystem>

namespace velkarune::shell {

// Whether the DRM device folder holds a render node, through which a GPU's GL draws. A display-only
// device (a "card" without a render node) has no GL of its own.
bool has_render_node(const std::filesystem::path& dri_folder);

// Without a render node the web processes paint with the CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING),
// unless that variable is set already. It is read once by each web process it starts with, so this
// runs before the first window and before any other thread (it changes the environment).
void choose_web_painting(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace velkarune::shell
