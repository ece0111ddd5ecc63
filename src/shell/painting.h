#pragma once
// How the web processes paint. WebKit paints a composited page's layers with Skia, on the GPU by
// default. Where the machine has no GPU, its GL is a software renderer: Skia's GPU painting then
// runs every draw through that renderer (compiling its shaders first, in each new window), which
// costs several times what Skia's own CPU raster does for the same pixels.
//
// WebKit's DMA-BUF renderer (the default of the WebKitGTK releases Debian ships) hands the web
// process's frames to the UI process as DMA-BUF buffers; with NVIDIA's proprietary driver those
// frames often arrive blank or black, so there the older shared-memory path is asked for.

#include <filesystem>

namespace velkarune::shell {

// Without a render node (root/dev/dri) the web processes paint with the CPU
// (WEBKIT_SKIA_ENABLE_CPU_RENDERING); with NVIDIA's driver loaded they leave the DMA-BUF renderer
// (WEBKIT_DISABLE_DMABUF_RENDERER). A variable the user set already keeps its value. Each web
// process reads them once when it starts, so this runs before the first window and before any
// other thread (it changes the environment).
void choose_web_painting(const std::filesystem::path& root = "/");

}  // namespace velkarune::shell
