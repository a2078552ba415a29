#pragma once
// How the web view paints. Its default path paints and composites with the GPU through OpenGL. On
// a machine without a GPU the driver behind OpenGL is Mesa's software rasteriser, and that path is
// several times slower than the web view's own CPU painting: measured under a virtual display, a
// click in a gallery of 400 thumbnails took 345 ms to reach the screen, against 65 ms painted on
// the CPU, and every frame of an idle page took about twice as long. So where no GPU can be
// opened, the web view is asked to paint on the CPU; a machine with a GPU keeps the default.
//
// Painted on the CPU, its layers were still composited through the software rasteriser, the whole
// window on every frame of an animation: a turning spinner over a full window kept several of its
// threads busy, cores that picture work waiting behind it needed. Without a GPU the web view
// therefore also paints without compositing, only what changed, straight into the window.
#include <filesystem>

namespace platform::gtk {

// The environment variable through which the web view (its UI and web processes alike) is told to
// paint on the CPU.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True when `dri` (normally /dev/dri) holds a DRM render node that this process may open for
// reading and writing: the GPU the web view would render with.
bool has_usable_render_node(const std::filesystem::path& dri);

// The variable through which a user can turn the web view's compositing off (any value but "0")
// or keep it on ("0"); read by the web view itself as well.
inline constexpr const char* kNoCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

struct Painting {
  bool on_cpu = false;      // painted by the web view's CPU painter, not through OpenGL
  bool composited = true;   // layers composited through OpenGL, or painted straight into the window
};

// Sets the CPU-painting variable when no usable render node exists, unless the user has already set
// it either way. Must run before the first web context exists and before any other thread reads
// the environment. Returns how the web view is to paint: on the CPU for this choice, and without
// compositing where it paints on the CPU with no GPU to composite on, unless the user has said
// otherwise through the compositing variable.
Painting choose_painting(const std::filesystem::path& dri = "/dev/dri");

}  // namespace platform::gtk
