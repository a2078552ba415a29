#pragma once
// How the web view paints. Its default path paints and composites with the GPU through OpenGL. On
// a machine without a GPU the driver behind OpenGL is Mesa's software rasteriser, and that path is
// several times slower than the web view's own CPU painting: measured under a virtual display, a
// click in a gallery of 400 thumbnails took 345 ms to reach the screen, against 65 ms painted on
// the CPU, and every frame of an idle page took about twice as long. So where no GPU can be
// opened, the web view is asked to paint on the CPU; a machine with a GPU keeps the default.
#include <filesystem>

namespace platform::gtk {

// The environment variable through which the web view (its UI and web processes alike) is told to
// paint on the CPU.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True when `dri` (normally /dev/dri) holds a DRM render node that this process may open for
// reading and writing: the GPU the web view would render with.
bool has_usable_render_node(const std::filesystem::path& dri);

// Sets the CPU-painting variable when no usable render node exists, unless the user has already set
// it either way. Must run before the first web context exists and before any other thread reads
// the environment. Returns whether the web view will paint on the CPU for this choice.
bool choose_painting(const std::filesystem::path& dri = "/dev/dri");

}  // namespace platform::gtk
