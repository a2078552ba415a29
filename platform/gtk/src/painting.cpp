#include "painting.hpp"

#include <glib.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace platform::gtk {

bool has_usable_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (std::string_view(name).starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

bool choose_painting(const std::filesystem::path& dri) {
  if (const char* set = g_getenv(kCpuPaintingVariable)) return std::string_view(set) != "0" && *set != '\0';
  if (has_usable_render_node(dri)) return false;
  g_setenv(kCpuPaintingVariable, "1", FALSE);
  return true;
}

}  // namespace platform::gtk
