/*
 * Decides, before the web view starts, whether it paints on the CPU and whether it composites. The
 * decision rests on whether a render node can be opened and on two switches the user may set, and
 * it reaches the web view's processes through the environment.
 */
#include "painting.hpp"

#include <glib.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <system_error>

namespace platform::gtk {

bool has_usable_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  // The error_code overload never throws: a missing or unreadable folder ends the loop and counts
  // as no GPU.
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (std::string_view(name).starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

namespace {

// A variable the user set, read as a switch: unset is nullopt, empty or "0" is off.
std::optional<bool> switch_variable(const char* name) {
  const char* set = g_getenv(name);
  if (!set) return std::nullopt;
  return *set != '\0' && std::string_view(set) != "0";
}

}  // namespace

Painting choose_painting(const std::filesystem::path& dri) {
  const bool gpu = has_usable_render_node(dri);
  Painting painting;
  if (const auto cpu = switch_variable(kCpuPaintingVariable)) {
    painting.on_cpu = *cpu;
  } else if (!gpu) {
    // FALSE keeps any value set meanwhile; the variable is what carries the choice to the web
    // view's other processes.
    g_setenv(kCpuPaintingVariable, "1", FALSE);
    painting.on_cpu = true;
  }
  const auto no_compositing = switch_variable(kNoCompositingVariable);
  // With no GPU and no switches, on_cpu is true and composited is false; with a GPU, composited is
  // true. The user's compositing switch overrides both cases.
  painting.composited = no_compositing ? !*no_compositing : gpu || !painting.on_cpu;
  return painting;
}

}  // namespace platform::gtk
